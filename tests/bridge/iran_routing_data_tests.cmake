# Domestic routing data: the built-in data sets and the per-user cache copy.
add_executable(zelmor_iran_routing_data_tests "${CMAKE_CURRENT_LIST_DIR}/iran_routing_data_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/private_files_test.cpp")
target_include_directories(zelmor_iran_routing_data_tests PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/../../bridge" "${CMAKE_CURRENT_LIST_DIR}/../../engine/src")
target_compile_definitions(zelmor_iran_routing_data_tests PRIVATE
  ZELMOR_DOMESTIC_DATA_DIR="${ZELMOR_DOMESTIC_DATA_DIR}")
target_link_libraries(zelmor_iran_routing_data_tests PRIVATE
  zelmor_bridge zelmor_geodata zelmor_test_support OpenSSL::Crypto GTest::gtest_main)
zelmor_warnings(zelmor_iran_routing_data_tests)
gtest_discover_tests(zelmor_iran_routing_data_tests DISCOVERY_TIMEOUT 60)

# Same input, same bytes: the built-in data and its digest must not depend on the build.
add_test(NAME zelmor_domestic_data_reproducible
  COMMAND "${CMAKE_COMMAND}" -DGENERATOR=$<TARGET_FILE:zelmor_domestic_data_gen>
          -DSOURCE=${ZELMOR_DOMESTIC_DATA_DIR}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/domestic_data_reproducible
          -P "${CMAKE_CURRENT_LIST_DIR}/iran_routing_data_reproducible.cmake")
