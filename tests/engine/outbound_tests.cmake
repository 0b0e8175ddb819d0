# Transports, outbounds and the batch latency test.
set(ZELMOR_OUTBOUND_TESTS_STANDALONE ON CACHE BOOL "")
if(ZELMOR_OUTBOUND_TESTS_STANDALONE)
  # While other engine parts are mid-change, these tests build the parts they cover on their own.
  set(engine_src "${CMAKE_CURRENT_SOURCE_DIR}/../../engine/src")
  file(GLOB outbound_parts "${engine_src}/transport/*.cpp" "${engine_src}/outbound/*.cpp"
    "${engine_src}/latency/*.cpp" "${engine_src}/config/*.cpp" "${engine_src}/api/http_url.cpp"
    "${engine_src}/net/*.cpp")
  list(FILTER outbound_parts EXCLUDE REGEX "_windows\\.cpp$")
  add_library(zelmor_outbound_parts STATIC ${outbound_parts})
  target_include_directories(zelmor_outbound_parts PUBLIC "${engine_src}" "${engine_src}/../include")
  target_link_libraries(zelmor_outbound_parts PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto
    nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(zelmor_outbound_parts PUBLIC BOOST_ASIO_NO_DEPRECATED)
  set(outbound_engine zelmor_outbound_parts)
else()
  set(outbound_engine zelmor_engine)
endif()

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
target_link_libraries(zelmor_outbound_tests PRIVATE ${outbound_engine} GTest::gtest_main
  OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)
zelmor_warnings(zelmor_outbound_tests)
gtest_discover_tests(zelmor_outbound_tests DISCOVERY_TIMEOUT 60)
