# vexdemodict.out, a small data-dictionary module: a table of attribute
# names and identifiers behind two C functions. Tests of module loading and
# dictionary loading copy it into their target root and load it by path.
if(NOT TARGET vex_example_modules)
  add_custom_target(vex_example_modules ALL)
endif()

add_library(vexdemodict_module SHARED ${PROJECT_SOURCE_DIR}/examples/modules/dictionary/vexdemodict.c)
set_target_properties(vexdemodict_module PROPERTIES
  OUTPUT_NAME vexdemodict
  PREFIX ""
  SUFFIX ".out"
  LIBRARY_OUTPUT_DIRECTORY ${VEX_MODULE_DIR}
  C_VISIBILITY_PRESET hidden)
add_dependencies(vex_example_modules vexdemodict_module)
