# Test code and the test-only tools drive the code under test, which the libraries compile at the
# optimisation that ships (-O2). They need no more than -Og: a batch of the engine's tests
# compiled in 27 s at -Og against 35 s at -O1, a batch of the client's in 19 s against
# 26 s. The folders that hold only such code call this at their top.
function(zelmor_test_code_optimization)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    add_compile_options(-Og)
  endif()
endfunction()
