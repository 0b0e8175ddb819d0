# Transports, outbounds and the batch latency test.
add_executable(zelmor_outbound_tests
  latency_tester_test.cpp
  outbound_factory_test.cpp
  outbound_fragmenting_stream_test.cpp
  outbound_vless_test.cpp
  transport_resolve_deadline_test.cpp
  transport_tcp_dialer_test.cpp
  transport_test_pki.cpp
  transport_tls_stream_test.cpp
  transport_upgrade_test.cpp)
target_include_directories(zelmor_outbound_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../../engine/src")
target_link_libraries(zelmor_outbound_tests PRIVATE zelmor_engine GTest::gtest_main
  OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)
zelmor_warnings(zelmor_outbound_tests)
gtest_discover_tests(zelmor_outbound_tests DISCOVERY_TIMEOUT 60)

# The dial resolver's deadline against a stuck system resolver: a network and mount namespace of
# its own (root only) whose resolver configuration names a silent loopback server of the test.
if(NOT WIN32)
  add_test(NAME transport_resolve_deadline_isolated
    COMMAND unshare --net --mount -- sh -c "ip link set lo up && conf=$(mktemp) && printf 'nameserver 127.0.0.1\\noptions timeout:5 attempts:2\\n' > \"$conf\" && mount --bind \"$conf\" /etc/resolv.conf && rm \"$conf\" && exec \"$0\" --gtest_filter=ResolveDeadline.*"
            "$<TARGET_FILE:zelmor_outbound_tests>")
  set_tests_properties(transport_resolve_deadline_isolated PROPERTIES
    ENVIRONMENT ZELMOR_SILENT_RESOLVER=1 TIMEOUT 120)
endif()
