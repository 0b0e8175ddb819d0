# Notifications, plans and checkout: the inbox and catalogue holders over a scripted service, and
# the local dev service's answers read by the client's own parsers. Links the core alone.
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
gtest_discover_tests(zelmor_inbox_data_tests PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)
