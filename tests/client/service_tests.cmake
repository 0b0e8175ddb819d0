# Service client tests: transport, failures, sign-in, remote configuration and links. They run
# against real HTTPS servers on 127.0.0.1 started by the tests themselves, and link the client
# library itself, so what they test is what ships.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)
# The client library's imported dependencies are found once for this directory, in
# frame_tests.cmake.

add_library(zelmor_service_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/api_test_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_test_server.hpp
  ${CMAKE_CURRENT_LIST_DIR}/api_test_support.hpp)
target_link_libraries(zelmor_service_test_support PUBLIC
  zelmor_client_lib zelmor_dev_ca GTest::gtest Qt6::Network)
zelmor_warnings(zelmor_service_test_support)

function(zelmor_service_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zelmor_service_test_support)
  zelmor_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()

zelmor_service_test(api_tests
  ${CMAKE_CURRENT_LIST_DIR}/api_failure_message_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_http_native_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_json_fields_test.cpp)

zelmor_service_test(remote_config_tests
  ${CMAKE_CURRENT_LIST_DIR}/remote_config_test.cpp)

zelmor_service_test(auth_tests
  ${CMAKE_CURRENT_LIST_DIR}/auth_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_test.cpp)

zelmor_service_test(link_tests
  ${CMAKE_CURRENT_LIST_DIR}/link_test.cpp)

# Sign-in against the local dev service itself.
zelmor_service_test(auth_dev_service_tests
  ${CMAKE_CURRENT_LIST_DIR}/auth_dev_service_test.cpp)
target_link_libraries(auth_dev_service_tests PRIVATE zelmor_dev_service_core)
