#pragma once

#include "net/byte_stream.hpp"
#include "reality/reality_client_hello.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelmor::engine::reality {

// A REALITY client that reached the real site (a valid certificate of that site instead of
// one signed for the shared key) behaves like the browser its hello claims to be: it opens
// the link's "spx" path, reads the answer and leaves. An observer that sent us there sees a
// browser's visit rather than a client that gave up after the handshake.
struct SiteVisit {
  std::string host;
  std::string path = "/";
  bool http2 = true;  // the site chose "h2" by ALPN
  HelloShape shape = HelloShape::chrome;
};

// How much of the site's answer is read before leaving.
inline constexpr std::size_t kMaxSiteAnswer = 256 * 1024;

// What the browser sends: for HTTP/2 the preface, its SETTINGS and window and the request's
// HEADERS on stream 1 (HPACK literals); for HTTP/1.1 the request head.
Bytes site_request(const SiteVisit& visit);

// Follows the site's answer, bounded: the HTTP/2 frames up to the end of stream 1 (or
// GOAWAY, a reset, a frame larger than allowed), or the HTTP/1.1 response up to its length,
// its last chunk or kMaxSiteAnswer bytes.
class SiteAnswer {
 public:
  explicit SiteAnswer(bool http2) : http2_(http2) {}
  // Takes bytes from the site; true once nothing more needs reading.
  bool feed(std::span<const std::uint8_t> bytes);
  // SETTINGS frames of the site's that a browser acknowledges; counted since the last call.
  std::size_t take_settings_to_acknowledge();

 private:
  bool feed_http2();
  bool feed_http1();

  bool http2_;
  Bytes pending_;
  std::size_t total_ = 0;
  std::size_t settings_ = 0;
  // HTTP/1.1: the body's framing once the head is read.
  bool head_done_ = false;
  bool chunked_ = false;
  bool until_close_ = false;
  std::size_t body_length_ = 0;
  std::size_t body_seen_ = 0;
};

// Sends the request over an established session, reads the answer as SiteAnswer says and
// returns; errors of the visit are the caller's to ignore.
boost::asio::awaitable<void> visit_site(ByteStream& session, const SiteVisit& visit);

}  // namespace zelmor::engine::reality
