# Runs the domestic data generator twice into separate folders and fails unless both runs wrote
# the same bytes. Arguments: GENERATOR, SOURCE (data folder), WORK (scratch folder).
file(REMOVE_RECURSE "${WORK}")
foreach(run a b)
  file(MAKE_DIRECTORY "${WORK}/${run}")
  execute_process(
    COMMAND "${GENERATOR}" "${SOURCE}" "${WORK}/${run}/iran.dat" "${WORK}/${run}/builtin.cpp"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "generator run ${run} failed: ${status}")
  endif()
endforeach()
foreach(output iran.dat builtin.cpp)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/a/${output}"
                          "${WORK}/b/${output}" RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    message(FATAL_ERROR "${output} differs between two runs on the same input")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
