/*
 * Gives TransportError codes a boost::system error category, so a code thrown through fail()
 * carries a readable message alongside its detail text. make_error_code in the header binds each
 * code to the single category object that transport_category() returns.
 */
#include "transport/transport_error.hpp"

namespace zelmor::engine {
namespace {

class Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zelmor.transport"; }
  // An int that names no enumerator, such as 0, matches no case and falls through to the generic
  // text below.
  std::string message(int value) const override {
    switch (static_cast<TransportError>(value)) {
      case TransportError::timed_out:
        return "timed out";
      case TransportError::resolve_failed:
        return "host name not resolved";
      case TransportError::interface_unavailable:
        return "network interface unavailable";
      case TransportError::tls_handshake_failed:
        return "TLS handshake failed";
      case TransportError::certificate_rejected:
        return "server certificate rejected";
      case TransportError::upgrade_refused:
        return "server refused the connection upgrade";
      case TransportError::bad_response:
        return "malformed response from server";
      case TransportError::proxy_rejected:
        return "proxy server refused the request";
      case TransportError::unsupported:
        return "not supported";
      case TransportError::invalid_settings:
        return "invalid outbound settings";
    }
    return "transport error";
  }
};

}  // namespace

const boost::system::error_category& transport_category() {
  // A function-local static is built once, even under concurrent first calls, so every error code
  // refers to this same category object.
  static const Category category;
  return category;
}

void fail(TransportError code, const std::string& detail) {
  throw boost::system::system_error(make_error_code(code), detail);
}

}  // namespace zelmor::engine
