# Transports, outbounds and the batch latency test.
add_executable(zelmor_outbound_tests
  latency_tester_test.cpp
  outbound_factory_test.cpp
  outbound_fragmenting_stream_test.cpp
  outbound_vless_test.cpp
  transport_tcp_dialer_test.cpp
  transport_test_pki.cpp
  transport_tls_stream_test.cpp
  transport_upgrade_test.cpp)
target_include_directories(zelmor_outbound_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../../engine/src")
target_link_libraries(zelmor_outbound_tests PRIVATE zelmor_engine GTest::gtest_main
  OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)
zelmor_warnings(zelmor_outbound_tests)
gtest_discover_tests(zelmor_outbound_tests DISCOVERY_TIMEOUT 60)
