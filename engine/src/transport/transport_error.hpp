#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <type_traits>

namespace zelmor::engine {

// Failures of the transport and proxy layers that are not plain socket errors. They travel as
// boost::system::system_error like every other stream error; the what() text adds the detail.
enum class TransportError {
  timed_out = 1,
  resolve_failed,
  interface_unavailable,
  tls_handshake_failed,
  certificate_rejected,
  upgrade_refused,
  bad_response,
  proxy_rejected,
  unsupported,
  invalid_settings,
};

const boost::system::error_category& transport_category();

inline boost::system::error_code make_error_code(TransportError e) {
  return {static_cast<int>(e), transport_category()};
}

// Throws `code` with a detail text, e.g. fail(TransportError::timed_out, "TLS handshake").
[[noreturn]] void fail(TransportError code, const std::string& detail);

}  // namespace zelmor::engine

template <>
struct boost::system::is_error_code_enum<zelmor::engine::TransportError> : std::true_type {};
