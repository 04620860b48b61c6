# zorpcs.out, the GUID-creation module of the controller (UuidCreate), and a
# broken copy without UuidCreate for the failure tests. Both land in the
# module directory; tests copy them into their target root's system
# directory.
if(NOT TARGET vex_example_modules)
  add_custom_target(vex_example_modules ALL)
endif()

add_library(zorpcs_module SHARED ${PROJECT_SOURCE_DIR}/examples/modules/zorpcs.cpp)
target_include_directories(zorpcs_module PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(zorpcs_module PROPERTIES
  OUTPUT_NAME zorpcs
  PREFIX ""
  SUFFIX ".out"
  LIBRARY_OUTPUT_DIRECTORY ${VEX_MODULE_DIR}
  CXX_VISIBILITY_PRESET hidden)
add_dependencies(vex_example_modules zorpcs_module)

add_library(zorpcs_without_uuidcreate_module SHARED
  ${PROJECT_SOURCE_DIR}/examples/modules/zorpcs_without_uuidcreate.cpp)
set_target_properties(zorpcs_without_uuidcreate_module PROPERTIES
  OUTPUT_NAME zorpcs_without_uuidcreate
  PREFIX ""
  SUFFIX ".out"
  LIBRARY_OUTPUT_DIRECTORY ${VEX_MODULE_DIR}
  CXX_VISIBILITY_PRESET hidden)
add_dependencies(vex_example_modules zorpcs_without_uuidcreate_module)
