/*
 * Decides whether the first bytes of a TCP connection are an HTTP/1.x request and, if so, extracts
 * the name in its Host header. sniff_http checks the method, then the version on the request line,
 * then walks header lines one CRLF at a time within the first 8192 bytes. It strips any port from
 * the host and lets checked_name give the final verdict. need_more is returned while the bytes
 * could still grow into a full request line or Host header.
 */
#include "sniff/http_sniffer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zelmor::engine::sniff {

namespace {

// Request headers larger than this are not looked at further.
constexpr std::size_t kMaxHeaderBytes = 8192;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Adding 32 maps ASCII 'A'..'Z' to 'a'..'z' and leaves every other byte alone, so
           // "HOST" and "Host" both match "host".
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Strips only spaces and tabs, the optional whitespace around a header value: "  example.com\t"
// becomes "example.com".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

SniffResult sniff_http(std::span<const std::byte> data) {
  static constexpr std::array<std::string_view, 9> kMethods = {
      "GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ", "PATCH ", "CONNECT ", "TRACE "};
  // The view stops at kMaxHeaderBytes, so no search below looks past 8192 bytes even when more has
  // arrived.
  const std::string_view text(reinterpret_cast<const char*>(data.data()),
                              std::min(data.size(), kMaxHeaderBytes));
  bool method = false;
  bool prefix = false;
  // Each method ends in a space, so "GETX" is not taken for GET. prefix is set when the whole text
  // so far begins some method, e.g. "PO" for "POST ", so a very short start asks for more instead
  // of failing.
  for (std::string_view m : kMethods) {
    if (text.substr(0, m.size()) == m) method = true;
    if (text.size() < m.size() && m.substr(0, text.size()) == text) prefix = true;
  }
  if (!method) return prefix ? SniffResult::need_more() : SniffResult::no_match();

  std::size_t line_start = text.find("\r\n");
  // Waiting for the end of the request line only makes sense below the byte limit; at the limit
  // the line can never be read here.
  if (line_start == std::string_view::npos) {
    return data.size() < kMaxHeaderBytes ? SniffResult::need_more() : SniffResult::no_match();
  }
  // The request line must name HTTP/1.x; anything else is not a request we understand.
  if (text.substr(0, line_start).find(" HTTP/1.") == std::string_view::npos) {
    return SniffResult::no_match();
  }
  // Skips the CRLF of the request line so line_start points at the first header.
  line_start += 2;
  while (true) {
    const std::size_t end = text.find("\r\n", line_start);
    if (end == std::string_view::npos) {
      return data.size() < kMaxHeaderBytes ? SniffResult::need_more() : SniffResult::no_match();
    }
    const std::string_view line = text.substr(line_start, end - line_start);
    if (line.empty()) return SniffResult::no_match();  // end of headers without a Host
    const std::size_t colon = line.find(':');
    // Only the first Host header is used; header lines without a colon are passed over.
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "host")) {
      std::string_view host = trim(line.substr(colon + 1));
      if (!host.empty() && host.front() == '[') return SniffResult::no_match();  // IPv6 literal
      // rfind takes the last colon, so "example.com:8080" splits into name and port. The port must
      // be 1 to 5 digits, so "host:" or "host:8a" give no_match.
      if (const auto port = host.rfind(':'); port != std::string_view::npos) {
        const std::string_view digits = host.substr(port + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
          return SniffResult::no_match();
        }
        host = host.substr(0, port);
      }
      return checked_name(host);
    }
    line_start = end + 2;
  }
}

}  // namespace zelmor::engine::sniff
