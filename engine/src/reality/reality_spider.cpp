/*
 * Builds the request a browser would make to a site and reads just enough of the answer to leave
 * like one. `site_request` writes an HTTP/1.1 head, or for HTTP/2 the preface, SETTINGS, a
 * WINDOW_UPDATE and one HEADERS frame on stream 1. `SiteAnswer` buffers incoming bytes and decides
 * when the answer is complete, from HTTP/2 frame headers or from HTTP/1.1 framing (length, chunks,
 * or a byte cap). `visit_site` ties them together: it writes the request once, then feeds every
 * read into `SiteAnswer` and acknowledges any SETTINGS the site sent.
 */
#include "reality/reality_spider.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::engine::reality {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxFrame = 16384;  // SETTINGS_MAX_FRAME_SIZE, which we leave as it is
// Cap on an HTTP/1.1 response head still missing its blank line; beyond it the answer is treated
// as finished.
constexpr std::size_t kMaxHead = 16 * 1024;

enum FrameType : std::uint8_t {
  kData = 0,
  kHeaders = 1,
  kResetStream = 3,
  kSettings = 4,
  kGoAway = 7,
  kWindowUpdate = 8,
};
constexpr std::uint8_t kEndStream = 0x01;
constexpr std::uint8_t kAck = 0x01;
constexpr std::uint8_t kEndHeaders = 0x04;

// Each shape gets the User-Agent of its browser; any value other than firefox or safari falls
// through to Chrome's string.
const char* user_agent(HelloShape shape) {
  switch (shape) {
    case HelloShape::firefox:
      return "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0";
    case HelloShape::safari:
      return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
             "Gecko) Version/18.1 Safari/605.1.15";
    case HelloShape::chrome:
      break;
  }
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/131.0.0.0 Safari/537.36";
}

// A browser's request headers for a page it navigates to, in its order, after the
// pseudo-headers.
std::vector<std::pair<std::string, std::string>> page_headers(const SiteVisit& visit) {
  return {
      {"upgrade-insecure-requests", "1"},
      {"user-agent", user_agent(visit.shape)},
      {"accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
      {"sec-fetch-site", "none"},
      {"sec-fetch-mode", "navigate"},
      {"sec-fetch-user", "?1"},
      {"sec-fetch-dest", "document"},
      {"accept-encoding", "gzip, deflate, br"},
      {"accept-language", "en-US,en;q=0.9"},
  };
}

// Nine-byte HTTP/2 frame header: 24-bit length, type, flags, then the 31-bit stream id big-endian.
// The reserved top bit is never set because callers only pass 0 or 1.
void put_frame_header(Bytes& out, std::size_t length, std::uint8_t type, std::uint8_t flags,
                      std::uint32_t stream) {
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(type);
  out.push_back(flags);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(stream >> shift));
}

// An HPACK string length: an integer with a 7-bit prefix and the Huffman bit clear.
void put_hpack_length(Bytes& out, std::size_t value) {
  // Worked example for 300: 300 >= 127, so 127 is pushed and 173 remains. Then 173 % 128 + 128 =
  // 173 is pushed (continuation bit set) and 1 remains, which is pushed last. The bytes are 127,
  // 173, 1.
  if (value < 127) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  out.push_back(127);
  value -= 127;
  while (value >= 128) {
    out.push_back(static_cast<std::uint8_t>(value % 128 + 128));
    value /= 128;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// A literal header field without indexing and with a literal name, neither Huffman-coded.
void put_hpack_literal(Bytes& out, std::string_view name, std::string_view value) {
  // 0x00 with a zero index means the name follows as a string, so no dynamic-table state is shared
  // with the site and each block stands alone.
  out.push_back(0x00);
  put_hpack_length(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
  put_hpack_length(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The same page headers are used in both versions; only their framing differs.
Bytes site_request(const SiteVisit& visit) {
  const auto headers = page_headers(visit);
  if (!visit.http2) {
    std::string head = "GET " + visit.path + " HTTP/1.1\r\nHost: " + visit.host + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return Bytes(head.begin(), head.end());
  }
  // The 24-byte connection preface must come before any frame.
  static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  Bytes out(kPreface.begin(), kPreface.end());
  // A browser's settings: header table 65536, no push, a 6 MiB stream window, 256 KiB of
  // header list; then a connection window of about 15 MiB.
  static constexpr std::pair<std::uint16_t, std::uint32_t> kBrowserSettings[] = {
      {0x1, 65536}, {0x2, 0}, {0x4, 6291456}, {0x6, 262144}};
  // Each setting is a 16-bit id plus a 32-bit value, so the four give a 24-byte payload.
  put_frame_header(out, std::size(kBrowserSettings) * 6, kSettings, 0, 0);
  for (const auto& [id, value] : kBrowserSettings) {
    out.push_back(static_cast<std::uint8_t>(id >> 8));
    out.push_back(static_cast<std::uint8_t>(id));
    put32(out, value);
  }
  put_frame_header(out, 4, kWindowUpdate, 0, 0);
  // Added to the default connection window of 65535, this gives 15728640, that is 15 MiB.
  put32(out, 15663105);
  Bytes block;
  put_hpack_literal(block, ":method", "GET");
  put_hpack_literal(block, ":authority", visit.host);
  put_hpack_literal(block, ":scheme", "https");
  put_hpack_literal(block, ":path", visit.path);
  for (const auto& [name, value] : headers) put_hpack_literal(block, name, value);
  // The path comes from a checked link and stays short; one frame must hold the block.
  if (block.size() > kMaxFrame) block.resize(0);
  // END_STREAM because a GET has no body, and END_HEADERS because no CONTINUATION frame follows.
  put_frame_header(out, block.size(), kHeaders, kEndStream | kEndHeaders, 1);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

bool SiteAnswer::feed(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  const bool done = http2_ ? feed_http2() : feed_http1();
  // The total-bytes cap ends reading even when the framing never says the answer is complete.
  return done || total_ >= kMaxSiteAnswer;
}

// Resets the count so each SETTINGS frame is acknowledged once.
std::size_t SiteAnswer::take_settings_to_acknowledge() {
  return std::exchange(settings_, 0);
}

bool SiteAnswer::feed_http2() {
  std::size_t at = 0;
  bool done = false;
  // The loop only looks at frames whose full header is buffered; a partial frame waits for the
  // next feed.
  while (!done && pending_.size() - at >= 9) {
    const std::size_t length =
        std::size_t(pending_[at]) << 16 | std::size_t(pending_[at + 1]) << 8 | pending_[at + 2];
    // The site may not send frames larger than the 16 KiB we allow: stop reading.
    if (length > kMaxFrame) return true;
    if (pending_.size() - at < 9 + length) break;
    const std::uint8_t type = pending_[at + 3];
    const std::uint8_t flags = pending_[at + 4];
    // The top bit of the stream field is reserved and masked off before comparing with 1.
    const std::uint32_t stream =
        (std::uint32_t(pending_[at + 5]) << 24 | std::uint32_t(pending_[at + 6]) << 16 |
         std::uint32_t(pending_[at + 7]) << 8 | pending_[at + 8]) &
        0x7FFFFFFF;
    // Only non-ACK SETTINGS on stream 0 need an ACK; the site's ACK of our SETTINGS is ignored.
    if (type == kSettings && stream == 0 && (flags & kAck) == 0) ++settings_;
    if (type == kGoAway) done = true;
    // Stream 1 is the one request, so its end, or its reset, completes the answer.
    if (stream == 1 && (type == kResetStream ||
                        ((type == kData || type == kHeaders) && (flags & kEndStream) != 0))) {
      done = true;
    }
    at += 9 + length;
  }
  // Drops only whole frames already read, so a split frame is parsed again once the rest arrives.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
  return done;
}

bool SiteAnswer::feed_http1() {
  if (!head_done_) {
    static constexpr std::string_view kEnd = "\r\n\r\n";
    const auto end = std::search(pending_.begin(), pending_.end(), kEnd.begin(), kEnd.end());
    // Without a complete head nothing can be decided yet, unless it has grown beyond kMaxHead.
    if (end == pending_.end()) return pending_.size() > kMaxHead;
    const std::string head =
        lower(std::string_view(reinterpret_cast<const char*>(pending_.data()),
                               static_cast<std::size_t>(end - pending_.begin())));
    // Whatever follows the blank line is already body and stays in pending_.
    pending_.erase(pending_.begin(), end + 4);
    head_done_ = true;
    // Without Content-Length or chunked encoding, the body runs until the site closes, so only the
    // kMaxSiteAnswer cap ends it.
    until_close_ = true;
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      const std::size_t next = head.find("\r\n", line + 2);
      const std::string_view field = std::string_view(head).substr(
          line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      if (field.starts_with("content-length:")) {
        std::size_t value = 0;
        bool digits = false;
        // Skips the 15 characters of "content-length:". Accumulation stops once the value exceeds
        // kMaxSiteAnswer, so a huge number cannot overflow and the byte cap ends the read instead.
        for (const char c : field.substr(15)) {
          if (c == ' ' || c == '\t') continue;
          if (c < '0' || c > '9' || value > kMaxSiteAnswer) break;
          value = value * 10 + static_cast<std::size_t>(c - '0');
          digits = true;
        }
        if (digits) {
          body_length_ = value;
          until_close_ = false;
        }
      } else if (field.starts_with("transfer-encoding:") &&
                 field.find("chunked") != std::string_view::npos) {
        chunked_ = true;
        until_close_ = false;
      }
      line = next;
    }
    // Answers without a body.
    if (head.starts_with("http/1.1 204") || head.starts_with("http/1.1 304")) return true;
  }
  if (chunked_) {
    // The last chunk and the empty trailer end the body; only the tail needs keeping.
    static constexpr std::string_view kLast = "0\r\n\r\n";
    if (std::search(pending_.begin(), pending_.end(), kLast.begin(), kLast.end()) !=
        pending_.end()) {
      return true;
    }
    // Keeping the last five bytes lets a terminator split across two reads still be found.
    if (pending_.size() > kLast.size()) {
      pending_.erase(pending_.begin(), pending_.end() - static_cast<long>(kLast.size()));
    }
    return false;
  }
  // Non-chunked bodies are only counted, never kept.
  body_seen_ += pending_.size();
  pending_.clear();
  return !until_close_ && body_seen_ >= body_length_;
}

asio::awaitable<void> visit_site(ByteStream& session, const SiteVisit& visit) {
  const Bytes request = site_request(visit);
  co_await session.write(std::as_bytes(std::span(request)));
  SiteAnswer answer(visit.http2);
  // Reads of at most 16 KiB each; `feed` copies them, so the buffer is reused.
  std::array<std::uint8_t, 16 * 1024> buffer{};
  for (;;) {
    const std::size_t count = co_await session.read_some(std::as_writable_bytes(std::span(buffer)));
    if (answer.feed(std::span(buffer).first(count))) break;
    // For HTTP/1.1 the count stays zero, so nothing extra is written.
    if (const std::size_t settings = answer.take_settings_to_acknowledge(); settings > 0) {
      Bytes acks;
      for (std::size_t i = 0; i < settings; ++i) put_frame_header(acks, 0, kSettings, kAck, 0);
      co_await session.write(std::as_bytes(std::span(acks)));
    }
  }
}

}  // namespace zelmor::engine::reality
