# vex_copy_source_tree(FROM TO): a copy of the library's source tree for a
# test that builds a changed version of it: everything but build folders,
# tests, benchmarks, fuzzers and hidden files.
function(vex_copy_source_tree from to)
  file(GLOB children RELATIVE ${from} ${from}/*)
  foreach(c ${children})
    if(NOT c MATCHES "^(build.*|tests|bench|fuzz|\\..*)$")
      file(COPY ${from}/${c} DESTINATION ${to})
    endif()
  endforeach()
endfunction()
