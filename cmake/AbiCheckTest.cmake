# The ABI check against the baseline: it passes on the build tree BUILD of
# LIBRARY_SOURCE, fails on a planted break (an exported function's parameter
# changed from int32_t to int64_t) and passes again once the major version
# is raised with it.
#   cmake -DBUILD=... -DLIBRARY_SOURCE=... -DWORK=... -P AbiCheckTest.cmake
# Exits with 77 (skipped) where libabigail's tools are not installed.
find_program(ABIDW abidw)
find_program(ABIDIFF abidiff)
if(NOT ABIDW OR NOT ABIDIFF)
  message("abidw and abidiff are not installed (abigail-tools; VEX_WITH_ABI=1 scripts/setup.sh)")
  cmake_language(EXIT 77)
endif()
file(REMOVE_RECURSE ${WORK})
function(check source build expected_rc what)
  execute_process(COMMAND ${source}/scripts/abi-check.sh ${build} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "${what}: abi-check.sh gave ${rc}, not ${expected_rc}:\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()
# Replaces `old` by `new` in the file `path` of the copy; the text must be there.
function(plant path old new)
  file(READ ${path} text)
  string(FIND "${text}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${path} has no '${old}' to change")
  endif()
  string(REPLACE "${old}" "${new}" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

# The tree as it is keeps the baseline.
check(${LIBRARY_SOURCE} ${BUILD} 0 "the build tree")

# A copy with the break, built unoptimised (only the module and the probe).
include(${CMAKE_CURRENT_LIST_DIR}/CopySourceTree.cmake)
set(copy ${WORK}/source)
vex_copy_source_tree(${LIBRARY_SOURCE} ${copy})
plant(${copy}/include/vexutils/vexguid.h "vexI32ToString(int32_t value)" "vexI32ToString(int64_t value)")
plant(${copy}/source/Common/vexScalarText.cpp "vexI32ToString(int32_t value)" "vexI32ToString(int64_t value)")
set(build ${WORK}/build)
run(${CMAKE_COMMAND} -S ${copy} -B ${build} -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-g -DVEX_BUILD_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${build} --target vexutils_module vexutils_abi_probe --parallel 4)
check(${copy} ${build} 1 "a changed parameter type")
if(NOT last_output MATCHES "vexI32ToString" OR NOT last_output MATCHES "without a change of the major version")
  message(FATAL_ERROR "the failed check does not name the break:\n${last_output}")
endif()

# The same break with the next major version is allowed.
file(STRINGS ${copy}/include/vexutils/vexversion.h major_line REGEX "^#define VEXUTILS_VERSION_MAJOR ")
string(REGEX MATCH "[0-9]+" major "${major_line}")
math(EXPR next "${major} + 1")
plant(${copy}/include/vexutils/vexversion.h "VEXUTILS_VERSION_MAJOR ${major}" "VEXUTILS_VERSION_MAJOR ${next}")
file(READ ${copy}/include/vexutils/vexversion.h header)
string(REGEX REPLACE "\"${major}\\." "\"${next}." header "${header}")
file(WRITE ${copy}/include/vexutils/vexversion.h "${header}")
run(${CMAKE_COMMAND} ${build})
run(${CMAKE_COMMAND} --build ${build} --target vexutils_module vexutils_abi_probe --parallel 4)
check(${copy} ${build} 0 "the break with the next major version")
file(REMOVE_RECURSE ${WORK})
