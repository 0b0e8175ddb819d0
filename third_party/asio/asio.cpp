// Asio's definitions, compiled once for every target that links zelmor_asio.
#include <boost/asio/impl/src.hpp>
