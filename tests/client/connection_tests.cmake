# Connecting: the engine contract, the desktop engine (fake bridges in the test process and the
# real bridge through the real launch path), the verifier, probing, ranking and the controller.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)

set(connection_dir ${CMAKE_CURRENT_LIST_DIR}/connection)
add_executable(zelmor_connection_tests
  ${connection_dir}/connection_test_main.cpp
  ${connection_dir}/connection_test_support.hpp
  ${connection_dir}/vpn_contract_test.cpp
  ${connection_dir}/desktop_vpn_engine_test.cpp
  ${connection_dir}/bridge_reply_test.cpp
  ${connection_dir}/tunnel_verifier_test.cpp
  ${connection_dir}/desktop_probe_test.cpp
  ${connection_dir}/server_ordering_test.cpp
  ${connection_dir}/probe_controller_test.cpp
  ${connection_dir}/connection_controller_test.cpp)
target_include_directories(zelmor_connection_tests PRIVATE ${connection_dir})
target_link_libraries(zelmor_connection_tests PRIVATE zelmor_client_lib GTest::gtest Qt6::Test)
target_compile_definitions(zelmor_connection_tests PRIVATE
  ZELMOR_BRIDGE_PATH="$<TARGET_FILE:zelmor-desktop-bridge>")
add_dependencies(zelmor_connection_tests zelmor-desktop-bridge)
zelmor_warnings(zelmor_connection_tests)
zelmor_unity_build(zelmor_connection_tests 5)
gtest_discover_tests(zelmor_connection_tests
  PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)

# End to end in a network namespace pair: the real bridge, its tunnel and Debian's v2ray. The
# whole test process lives in the client namespace (root only; skipped elsewhere).
add_executable(zelmor_connection_e2e_tests
  ${connection_dir}/connection_e2e_support.hpp
  ${connection_dir}/connection_e2e_test.cpp
  ${connection_dir}/connection_e2e_controller_test.cpp)
target_include_directories(zelmor_connection_e2e_tests PRIVATE ${connection_dir})
target_link_libraries(zelmor_connection_e2e_tests PRIVATE zelmor_client_lib zelmor_test_support
  zelmor_dev_service_core GTest::gtest)
target_compile_definitions(zelmor_connection_e2e_tests PRIVATE
  ZELMOR_BRIDGE_PATH="$<TARGET_FILE:zelmor-desktop-bridge>")
add_dependencies(zelmor_connection_e2e_tests zelmor-desktop-bridge)
zelmor_warnings(zelmor_connection_e2e_tests)
zelmor_unity_build(zelmor_connection_e2e_tests 3)
gtest_discover_tests(zelmor_connection_e2e_tests
  PROPERTIES TIMEOUT 900 DISCOVERY_TIMEOUT 60 RUN_SERIAL TRUE)
