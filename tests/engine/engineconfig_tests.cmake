# Configuration model, share-link conversion and the engine's call entry.
add_executable(zelmor_engine_config_tests
  config_parser_test.cpp
  log_test.cpp
  sharelink_conversion_test.cpp
  sharelink_parse_test.cpp
  invoke_test.cpp
  json_nesting_test.cpp)
target_include_directories(zelmor_engine_config_tests PRIVATE "${PROJECT_SOURCE_DIR}/engine/src")
target_link_libraries(zelmor_engine_config_tests PRIVATE zelmor_engine nlohmann_json::nlohmann_json
  GTest::gtest_main)
zelmor_warnings(zelmor_engine_config_tests)
gtest_discover_tests(zelmor_engine_config_tests DISCOVERY_TIMEOUT 60)
