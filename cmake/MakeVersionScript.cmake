# Turns the list of exported names into a linker version script.
# C names stand alone on a line; C++ names contain "::" and are matched
# with any parameter list (every overload of that name is exported).
file(STRINGS ${IN} lines)
set(c_names "")
set(cxx_names "")
foreach(line ${lines})
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "::")
    # Unquoted, so the parameter list can be matched by the wildcard.
    string(APPEND cxx_names "      ${line}*;\n")
  else()
    string(APPEND c_names "    ${line};\n")
  endif()
endforeach()
set(cxx_block "")
if(NOT cxx_names STREQUAL "")
  set(cxx_block "    extern \"C++\" {\n${cxx_names}    };\n")
endif()
file(WRITE ${OUT} "{\n  global:\n${c_names}${cxx_block}  local: *;\n};\n")
