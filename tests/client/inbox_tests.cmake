# Notifications, plans and checkout. The data (the inbox and catalogue holders over a scripted
# service, and the local dev service's answers read by the client's own parsers) links the core
# alone; the screens (with the rail's and the home's unread marks) run in a window over the real
# holders and link the whole client library.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)

set(inbox_dir ${CMAKE_CURRENT_LIST_DIR}/inbox)
add_executable(zelmor_inbox_data_tests
  ${inbox_dir}/data_test_main.cpp
  ${inbox_dir}/service_fake.hpp
  ${inbox_dir}/inbox_test.cpp
  ${inbox_dir}/commerce_test.cpp
  ${inbox_dir}/dev_service_contract_test.cpp)
target_include_directories(zelmor_inbox_data_tests PRIVATE ${inbox_dir}
  ${CMAKE_CURRENT_LIST_DIR}/frame)
target_link_libraries(zelmor_inbox_data_tests PRIVATE zelmor_core zelmor_dev_service_core
  GTest::gtest Qt6::Test)
zelmor_warnings(zelmor_inbox_data_tests)
zelmor_unity_build(zelmor_inbox_data_tests 4)
gtest_discover_tests(zelmor_inbox_data_tests PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)

add_executable(zelmor_inbox_screen_tests
  ${CMAKE_CURRENT_LIST_DIR}/frame/client_test_main.cpp
  ${inbox_dir}/service_fake.hpp
  ${inbox_dir}/inbox_pages_test.cpp)
target_include_directories(zelmor_inbox_screen_tests PRIVATE ${inbox_dir}
  ${CMAKE_CURRENT_LIST_DIR}/frame)
target_link_libraries(zelmor_inbox_screen_tests PRIVATE zelmor_client_lib zelmor_client_libplugin
  GTest::gtest Qt6::Test)
zelmor_warnings(zelmor_inbox_screen_tests)
zelmor_unity_build(zelmor_inbox_screen_tests 2)
gtest_discover_tests(zelmor_inbox_screen_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120 DISCOVERY_TIMEOUT 60)
