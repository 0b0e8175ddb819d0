/*
 * Formats a destination as host:port and brackets IPv6 addresses so the port's colon stays
 * unambiguous; for example, ::1 with port 80 gives [::1]:80.
 */
#include "net/destination.hpp"

namespace zelmor::engine {

std::string Destination::to_string() const {
  std::string text;
  if (is_domain()) {
    text = domain();
  } else if (address().is_v6()) {
    text = "[" + address().to_string() + "]";
  } else {
    text = address().to_string();
  }
  return text + ":" + std::to_string(port);
}

}  // namespace zelmor::engine
