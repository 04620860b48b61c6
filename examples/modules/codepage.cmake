# vexcodepage.out, the controller's code-page module: MultiByteToWideChar and
# WideCharToMultiByte over UTF-8. Tests load it to exercise the library's
# 8-bit conversions with the system functions present; without it the
# library falls back to Latin-1.
if(NOT TARGET vex_example_modules)
  add_custom_target(vex_example_modules ALL)
endif()

add_library(vexcodepage_module SHARED ${PROJECT_SOURCE_DIR}/examples/modules/codepage/vexcodepage.cpp)
set_target_properties(vexcodepage_module PROPERTIES
  OUTPUT_NAME vexcodepage
  PREFIX ""
  SUFFIX ".out"
  LIBRARY_OUTPUT_DIRECTORY ${VEX_MODULE_DIR}
  CXX_VISIBILITY_PRESET hidden)
add_dependencies(vex_example_modules vexcodepage_module)
