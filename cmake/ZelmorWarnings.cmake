# Our own code builds with warnings as errors; third-party headers come in as system includes.
function(zelmor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-interference-size>)
endfunction()
