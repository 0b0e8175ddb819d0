# gRPC, XHTTP, REALITY and Vision: request paths, the TLS 1.3 key schedule, REALITY's pieces,
# the Vision framing and XUDP.
add_executable(zelmor_protocol_tests
  reality_tls13_test.cpp
  transport_paths_test.cpp
  vision_padding_test.cpp)
target_include_directories(zelmor_protocol_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../../engine/src")
target_link_libraries(zelmor_protocol_tests PRIVATE zelmor_engine GTest::gtest_main
  OpenSSL::SSL OpenSSL::Crypto)
zelmor_warnings(zelmor_protocol_tests)
gtest_discover_tests(zelmor_protocol_tests DISCOVERY_TIMEOUT 60)
