// Asio's SSL stream definitions (over OpenSSL), compiled once.
#include <boost/asio/ssl/impl/src.hpp>
