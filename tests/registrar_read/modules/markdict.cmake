# vexmarkdict.out (tests only): marks its own loading and unloading.
add_library(vexmarkdict_module SHARED ${CMAKE_CURRENT_LIST_DIR}/markdict.c)
set_target_properties(vexmarkdict_module PROPERTIES
  OUTPUT_NAME vexmarkdict
  PREFIX ""
  SUFFIX ".out"
  LIBRARY_OUTPUT_DIRECTORY ${VEX_MODULE_DIR}
  C_VISIBILITY_PRESET hidden)
target_link_libraries(vexmarkdict_module PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(test_registrar_read vexmarkdict_module)
