# Main screens: the QR image reader (core/qr) and what the servers screen lists.
if(NOT TARGET zelmor_client_lib)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Test)

set(screens_dir ${CMAKE_CURRENT_LIST_DIR}/screens)
set(qr_dir ${CMAKE_CURRENT_LIST_DIR}/qr)
add_executable(zelmor_screens_tests
  ${screens_dir}/screens_test_main.cpp
  ${qr_dir}/qr_test_images.hpp
  ${qr_dir}/desktop_qr_test.cpp
  ${screens_dir}/server_list_view_test.cpp)
target_include_directories(zelmor_screens_tests PRIVATE ${screens_dir} ${qr_dir})
target_link_libraries(zelmor_screens_tests PRIVATE zelmor_client_lib ZXing::ZXing GTest::gtest)
zelmor_warnings(zelmor_screens_tests)
zelmor_unity_build(zelmor_screens_tests 3)
gtest_discover_tests(zelmor_screens_tests
  PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)
