# The app frame: environment, stores, identity, appearance, router, app state and visual kit.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
# The client library's imported dependencies must be visible here too.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)
find_package(Qt6Keychain REQUIRED)
if(NOT WIN32)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
endif()

set(frame_dir ${CMAKE_CURRENT_LIST_DIR}/frame)
add_executable(zelmor_frame_tests
  ${frame_dir}/client_test_main.cpp
  ${frame_dir}/app_environment_test.cpp
  ${frame_dir}/secret_store_test.cpp
  ${frame_dir}/installation_identity_test.cpp
  ${frame_dir}/appearance_test.cpp
  ${frame_dir}/visual_kit_test.cpp
  ${frame_dir}/zelmor_app_state_test.cpp
  ${frame_dir}/app_router_test.cpp
  ${frame_dir}/app_graph_test.cpp
  ${frame_dir}/async_state_test.cpp
  ${frame_dir}/zelmor_app_test.cpp)
target_include_directories(zelmor_frame_tests PRIVATE ${frame_dir})
target_link_libraries(zelmor_frame_tests PRIVATE zelmor_client_lib zelmor_client_libplugin GTest::gtest
  Qt6::Test)
zelmor_warnings(zelmor_frame_tests)
gtest_discover_tests(zelmor_frame_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60
  DISCOVERY_TIMEOUT 60)
