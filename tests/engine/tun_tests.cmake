# The tunnel's unit tests: packets, NAT, system stack, adapter and runtime.
add_executable(zelmor_tunnel_tests
  packet_builder_test.cpp
  packet_checksum_test.cpp
  packet_parse_test.cpp
  nat_table_test.cpp
  tun_route_plan_test.cpp
  tun_system_stack_test.cpp
  runtime_inbound_routing_test.cpp
  runtime_udp_flow_path_test.cpp)
target_include_directories(zelmor_tunnel_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../../engine/src")
target_link_libraries(zelmor_tunnel_tests PRIVATE zelmor_engine GTest::gtest_main OpenSSL::Crypto)
zelmor_warnings(zelmor_tunnel_tests)
gtest_discover_tests(zelmor_tunnel_tests DISCOVERY_TIMEOUT 60)

# The running engine in network namespaces of its own (root only; skipped elsewhere).
add_executable(zelmor_runtime_tests runtime_engine_instance_test.cpp)
target_include_directories(zelmor_runtime_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../../engine/src")
target_link_libraries(zelmor_runtime_tests PRIVATE zelmor_engine zelmor_test_support
  GTest::gtest_main)
zelmor_warnings(zelmor_runtime_tests)
gtest_discover_tests(zelmor_runtime_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
