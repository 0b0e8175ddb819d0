/*
 * Turns a raw name from a sniffed request into the lower-case form that is routed on, or rejects
 * it.
 */
#include "sniff/sniff_result.hpp"

#include <boost/asio/ip/address.hpp>

namespace zelmor::engine::sniff {

SniffResult checked_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253 || name.front() == '.') return SniffResult::no_match();
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return SniffResult::no_match();
    out += c;
  }
  // Empty labels such as "a..b" are refused.
  if (out.find("..") != std::string::npos) return SniffResult::no_match();
  // An address gives the router nothing the destination does not already say.
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v4(out, ec);
  if (!ec) return SniffResult::no_match();
  return SniffResult::found(std::move(out));
}

}  // namespace zelmor::engine::sniff
