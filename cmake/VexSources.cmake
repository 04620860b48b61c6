# The library's source folders. Each folder's .cpp files are part of the
# library; adding a file to a folder adds it to the build.
set(VEX_LIBRARY_FOLDERS
  zo/kel
  zo/kel/osdep
  ini
  trace
  source/Common
  source/Common/Posix
  source/Pharlap
  source/Utilities)

function(vex_collect_library_sources out)
  set(all "")
  foreach(folder ${VEX_LIBRARY_FOLDERS})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
