# Installs the build tree BUILD into a fresh prefix under WORK, then builds
# and runs the consumer project SOURCE against it, found through its CMake
# package (MODE=find_package) or through pkg-config (MODE=pkg-config).
# MODE=add_subdirectory configures the consumer with the library's source
# tree LIBRARY_SOURCE as a part of it (building that would build the whole
# library again; configuring shows the paths and targets are right).
# MODE=versions builds the library again with the next major version and
# installs it into a second prefix and beside the first.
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
function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected /${regex}/ in:\n${text}")
  endif()
endfunction()

# The version of the build tree, from the header it was built from.
file(STRINGS ${LIBRARY_SOURCE}/include/vexutils/vexversion.h version_line
     REGEX "^#define VEXUTILS_VERSION_STRING ")
string(REGEX MATCH "([0-9]+)\\.[0-9]+\\.[0-9]+" version "${version_line}")
set(major ${CMAKE_MATCH_1})

if(MODE STREQUAL "add_subdirectory")
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja -DVEXUTILS_SOURCE=${LIBRARY_SOURCE})
  file(REMOVE_RECURSE ${WORK})
  return()
endif()

# The module's start reads the controller's files: programs run on an empty
# target.
file(MAKE_DIRECTORY ${WORK}/target/c/zo-rt/system ${WORK}/target/c/tmp)
set(ENV{VEX_TARGET_ROOT} ${WORK}/target)

# Builds the consumer against the installed PREFIX into DIR (only TARGETS,
# when given) and runs each program, which must say "ok".
function(build_and_run prefix dir)
  cmake_parse_arguments(arg "" "" "ARGS;TARGETS" ${ARGN})
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G Ninja -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_PREFIX_PATH=${prefix} ${arg_ARGS})
  set(targets ${arg_TARGETS})
  if(NOT targets)
    set(targets consumer consumer_interfaces consumer_static)
    run(${CMAKE_COMMAND} --build ${dir})
  else()
    run(${CMAKE_COMMAND} --build ${dir} --target ${targets})
  endif()
  set(outputs "")
  foreach(p ${targets})
    run(${dir}/${p})
    expect_match("${last_output}" "^ok" "${p}")
    message(STATUS "${p}: ${last_output}")
    string(APPEND outputs "${last_output}")
  endforeach()
  set(last_output "${outputs}" PARENT_SCOPE)
endfunction()

# The shared libraries as Debian names them.
function(check_library_names libdir version major)
  foreach(lib vexutils vexplatform)
    set(real ${libdir}/lib${lib}.so.${version})
    if(NOT EXISTS ${real} OR IS_SYMLINK ${real})
      message(FATAL_ERROR "no real file ${real}")
    endif()
    run(readelf -d ${real})
    expect_match("${last_output}" "Library soname: \\[lib${lib}\\.so\\.${major}\\]" "soname of ${real}")
    foreach(link lib${lib}.so.${major} lib${lib}.so)
      if(NOT IS_SYMLINK ${libdir}/${link})
        message(FATAL_ERROR "${libdir}/${link} is not a link")
      endif()
    endforeach()
    if(NOT EXISTS ${libdir}/lib${lib}.a)
      message(FATAL_ERROR "no static library ${libdir}/lib${lib}.a")
    endif()
  endforeach()
endfunction()
# vexutils.out, the module's name on the target: a link to the real file of
# VERSION.
function(check_module_link libdir version)
  file(READ_SYMLINK ${libdir}/vexutils.out module)
  if(NOT module STREQUAL "libvexutils.so.${version}")
    message(FATAL_ERROR "${libdir}/vexutils.out links to ${module}, not libvexutils.so.${version}")
  endif()
endfunction()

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

if(MODE STREQUAL "versions")
  # The next major version, built from a copy of the sources whose version
  # header says so (only what the library, vexctl and their documents need).
  math(EXPR other_major "${major} + 1")
  set(other_version ${other_major}.0.0)
  set(other_source ${WORK}/other-source)
  include(${CMAKE_CURRENT_LIST_DIR}/CopySourceTree.cmake)
  vex_copy_source_tree(${LIBRARY_SOURCE} ${other_source})
  file(READ ${other_source}/include/vexutils/vexversion.h header)
  string(REGEX REPLACE "(VERSION_MAJOR) [0-9]+" "\\1 ${other_major}" header "${header}")
  string(REGEX REPLACE "(VERSION_MINOR|VERSION_PATCH) [0-9]+" "\\1 0" header "${header}")
  string(REGEX REPLACE "\"[0-9]+\\.[0-9]+\\.[0-9]+\"" "\"${other_version}\"" header "${header}")
  file(WRITE ${other_source}/include/vexutils/vexversion.h "${header}")
  # Unoptimised: the point is the names and versions, not the code.
  run(${CMAKE_COMMAND} -S ${other_source} -B ${WORK}/other-build -G Ninja -DCMAKE_BUILD_TYPE=
      -DVEX_BUILD_TESTS=OFF)
  run(${CMAKE_COMMAND} --build ${WORK}/other-build --parallel 4)

  # Each version in a prefix of its own: each consumer runs the library it
  # was built against.
  build_and_run(${prefix} ${WORK}/consumer-first TARGETS consumer)
  expect_match("${last_output}" "running ${version}\n" "first prefix")
  run(${CMAKE_COMMAND} --install ${WORK}/other-build --prefix ${WORK}/other-prefix)
  check_library_names(${WORK}/other-prefix/${LIBDIR} ${other_version} ${other_major})
  check_module_link(${WORK}/other-prefix/${LIBDIR} ${other_version})
  build_and_run(${WORK}/other-prefix ${WORK}/consumer-other TARGETS consumer)
  expect_match("${last_output}" "running ${other_version}\n" "second prefix")

  # Both in one prefix, as two runtime packages are: the program built
  # against the first still runs the first; one built now gets the second.
  run(${CMAKE_COMMAND} --install ${WORK}/other-build --prefix ${prefix})
  check_library_names(${prefix}/${LIBDIR} ${version} ${major})
  check_library_names(${prefix}/${LIBDIR} ${other_version} ${other_major})
  check_module_link(${prefix}/${LIBDIR} ${other_version})
  run(${WORK}/consumer-first/consumer)
  expect_match("${last_output}" "^ok .*running ${version}\n" "first consumer beside the second version")
  build_and_run(${prefix} ${WORK}/consumer-both TARGETS consumer)
  expect_match("${last_output}" "running ${other_version}\n" "a consumer built against the second version")
  file(REMOVE_RECURSE ${WORK})
  return()
endif()

check_library_names(${prefix}/${LIBDIR} ${version} ${major})
check_module_link(${prefix}/${LIBDIR} ${version})

if(MODE STREQUAL "find_package")
  # Every installed header compiles on its own, in C (C99 with GCC 14's
  # default errors, and C11) and in C++, also after another COM-style header
  # has defined HRESULT, BOOL, GUID and result codes.
  file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/vexutils/*.h)
  foreach(h ${headers})
    foreach(first "" "#include \"other_com.h\"\n")
      file(WRITE ${WORK}/one.c "${first}#include <${h}>\nint vex_header_check;\n")
      run(${CC} -std=c99 -pedantic -Wall -Wextra -Werror -Werror=incompatible-pointer-types -fsyntax-only
          -I${prefix}/include -I${SOURCE} ${WORK}/one.c)
      run(${CC} -std=c11 -Wall -Wextra -Werror -fsyntax-only -I${prefix}/include -I${SOURCE} ${WORK}/one.c)
      run(${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ -I${prefix}/include -I${SOURCE} ${WORK}/one.c)
    endforeach()
  endforeach()

  # The documentation where it is installed: every page of docs/, and the
  # manual page with its sections, which man can format.
  set(docdir ${prefix}/share/doc/vexutils)
  file(GLOB pages RELATIVE ${LIBRARY_SOURCE}/docs ${LIBRARY_SOURCE}/docs/*.md)
  foreach(page LICENSE ${pages} api.md fragment-format.md json-schema.md vexctl.md)
    if(NOT EXISTS ${docdir}/${page})
      message(FATAL_ERROR "${docdir}/${page} is not installed")
    endif()
  endforeach()
  set(manpage ${prefix}/share/man/man1/vexctl.1)
  file(READ ${manpage} man)
  foreach(section NAME SYNOPSIS COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES)
    expect_match("${man}" "\n\\.SH \"?${section}\"?\n" "section ${section} of ${manpage}")
  endforeach()
  expect_match("${man}" "share/doc/vexutils" "the manual page's pointer to the installed documents")
  find_program(GROFF groff)
  if(GROFF)
    run(${GROFF} -man -Tutf8 -ww -z ${manpage})
    if(NOT last_output STREQUAL "")
      message(FATAL_ERROR "groff warns on ${manpage}:\n${last_output}")
    endif()
  endif()
  if(NOT EXISTS ${prefix}/share/bash-completion/completions/vexctl)
    message(FATAL_ERROR "the bash completion is not installed")
  endif()
endif()

if(MODE STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  # --static names every archive libvexutils.a needs, nothing of it is left
  # to a shared object.
  run(pkg-config --static --libs vexutils)
  expect_match("${last_output}" "-lvexutils .*-lvexplatform .*-lpthread" "pkg-config --static --libs")
  build_and_run(${prefix} ${WORK}/build ARGS -DUSE_PKG_CONFIG=ON)
else()
  build_and_run(${prefix} ${WORK}/build)
endif()
# The static program needs no shared object at all.
run(readelf -d ${WORK}/build/consumer_static)
expect_match("${last_output}" "no dynamic section" "consumer_static is linked statically")
# The installed tool runs from the prefix alone (its run path is relative).
run(${prefix}/bin/vexctl --version)
file(REMOVE_RECURSE ${WORK})
