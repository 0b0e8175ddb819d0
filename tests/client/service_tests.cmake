# Service client tests: transport, failures, sign-in, remote configuration and links. They run
# against real HTTPS servers on 127.0.0.1 started by the tests themselves.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)

# The service code under test, built on its own so these tests do not wait on the rest of the
# client library.
add_library(zelmor_service_core STATIC
  ${PROJECT_SOURCE_DIR}/core/actions/deep_link.cpp
  ${PROJECT_SOURCE_DIR}/core/actions/deep_link_handler.cpp
  ${PROJECT_SOURCE_DIR}/core/actions/external_links.cpp
  ${PROJECT_SOURCE_DIR}/core/actions/link_policy.cpp
  ${PROJECT_SOURCE_DIR}/core/actions/single_instance.cpp
  ${PROJECT_SOURCE_DIR}/core/actions/url_scheme_registration_linux.cpp
  ${PROJECT_SOURCE_DIR}/core/auth/auth_controller.cpp
  ${PROJECT_SOURCE_DIR}/core/async/async_state_holder.hpp
  ${PROJECT_SOURCE_DIR}/core/api/api_failure.cpp
  ${PROJECT_SOURCE_DIR}/core/api/failure_message.cpp
  ${PROJECT_SOURCE_DIR}/core/api/http_native_api.cpp
  ${PROJECT_SOURCE_DIR}/core/api/json_fields.cpp
  ${PROJECT_SOURCE_DIR}/core/auth/auth_links.cpp
  ${PROJECT_SOURCE_DIR}/core/auth/auth_repository.cpp
  ${PROJECT_SOURCE_DIR}/core/auth/pkce.cpp
  ${PROJECT_SOURCE_DIR}/core/auth/session_store.cpp
  ${PROJECT_SOURCE_DIR}/core/device/installation_identity.cpp
  ${PROJECT_SOURCE_DIR}/core/device/random_secret.cpp
  ${PROJECT_SOURCE_DIR}/core/remote_config/config_repository.cpp
  ${PROJECT_SOURCE_DIR}/core/remote_config/remote_config.cpp
  ${PROJECT_SOURCE_DIR}/core/remote_config/remote_config_holder.cpp)
target_include_directories(zelmor_service_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelmor_service_core PUBLIC
  Qt6::Core Qt6::Network Qt6::Qml QCoro6::Core QCoro6::Network)
set_target_properties(zelmor_service_core PROPERTIES AUTOMOC ON)
zelmor_warnings(zelmor_service_core)

add_library(zelmor_service_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/api_test_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_test_server.hpp
  ${CMAKE_CURRENT_LIST_DIR}/api_test_support.hpp)
target_link_libraries(zelmor_service_test_support PUBLIC
  zelmor_service_core zelmor_dev_ca GTest::gtest Qt6::Network)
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
