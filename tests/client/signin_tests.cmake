# Sign-in screens: the login and bot screens' states over the real auth controller with a
# scripted service, and the pages themselves in a window.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)
# The client library's imported dependencies (the keyring) are found once for this directory,
# in frame_tests.cmake.

add_executable(zelmor_signin_tests
  ${CMAKE_CURRENT_LIST_DIR}/frame/client_test_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/signin_fixture.hpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/login_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/bot_page_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/signin_pages_test.cpp)
target_include_directories(zelmor_signin_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/signin ${CMAKE_CURRENT_LIST_DIR}/frame)
target_link_libraries(zelmor_signin_tests PRIVATE zelmor_client_lib zelmor_client_libplugin
  GTest::gtest Qt6::Test)
zelmor_warnings(zelmor_signin_tests)
gtest_discover_tests(zelmor_signin_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60
  DISCOVERY_TIMEOUT 60)
