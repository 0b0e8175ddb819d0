# Accounts, subscriptions and servers: parsing, downloads against a real HTTPS server on
# 127.0.0.1 (the ordinary and the guarded client), and the state holders over the real
# repositories with the service and the signed-in user played by fakes.
if(NOT TARGET zelmor_client_lib)
  return()
endif()

set(accounts_dir ${CMAKE_CURRENT_LIST_DIR}/accounts)
zelmor_service_test(account_tests
  ${accounts_dir}/account_test.cpp
  ${accounts_dir}/subscription_parser_test.cpp
  ${accounts_dir}/subscription_samples.hpp)

zelmor_service_test(subscription_download_tests
  ${accounts_dir}/subscription_download_test.cpp)

zelmor_service_test(account_state_tests
  ${accounts_dir}/account_state_test.cpp
  ${accounts_dir}/state_fakes.hpp)
