# Installs the build tree BUILD into a fresh prefix under WORK, then builds
# and runs the consumer project SOURCE against it, found through its CMake
# package (MODE=find_package) or through pkg-config (MODE=pkg-config).
# MODE=add_subdirectory configures the consumer with the library's source
# tree LIBRARY_SOURCE as a part of it (building that would build the whole
# library again; configuring shows the paths and targets are right).
#   cmake -DBUILD=... -DSOURCE=... -DWORK=... -DMODE=... -DLIBDIR=lib -P ConsumerTest.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "add_subdirectory")
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja -DVEXUTILS_SOURCE=${LIBRARY_SOURCE})
  file(REMOVE_RECURSE ${WORK})
  return()
endif()
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
# Nothing of the build tree may be needed any more: no absolute run path
# into it, no include directory or definition of the library's own.
file(READ ${prefix}/${LIBDIR}/cmake/vexutils/vexutilsTargets.cmake targets)
foreach(leak "${BUILD}" "VEXUTILS_BUILDING" "/platform/include")
  string(FIND "${targets}" "${leak}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the installed package names ${leak}")
  endif()
endforeach()

# Every installed header compiles on its own, in C and in C++, also after
# another COM-style header has defined HRESULT, BOOL, GUID and result codes.
if(MODE STREQUAL "find_package")
  file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/vexutils/*.h)
  foreach(h ${headers})
    foreach(first "" "#include \"other_com.h\"\n")
      file(WRITE ${WORK}/one.c "${first}#include <${h}>\nint vex_header_check;\n")
      run(${CC} -std=c11 -Wall -Wextra -Werror -fsyntax-only -I${prefix}/include -I${SOURCE} ${WORK}/one.c)
      run(${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ -I${prefix}/include -I${SOURCE} ${WORK}/one.c)
    endforeach()
  endforeach()
endif()

if(MODE STREQUAL "pkg-config")
  set(configure_args -DUSE_PKG_CONFIG=ON)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  set(programs consumer)
else()
  set(configure_args -DCMAKE_PREFIX_PATH=${prefix})
  set(programs consumer consumer_static)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja -DCMAKE_BUILD_TYPE=Release ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK}/build)
# The module's start reads the controller's files: give it an empty target.
file(MAKE_DIRECTORY ${WORK}/target/c/zo-rt/system ${WORK}/target/c/tmp)
set(ENV{VEX_TARGET_ROOT} ${WORK}/target)
foreach(p ${programs})
  run(${WORK}/build/${p})
  if(NOT last_output MATCHES "^ok")
    message(FATAL_ERROR "${p}: ${last_output}")
  endif()
  message(STATUS "${p}: ${last_output}")
endforeach()
# The installed tool runs from the prefix alone (its run path is relative).
run(${prefix}/bin/vexctl --version)
file(REMOVE_RECURSE ${WORK})
