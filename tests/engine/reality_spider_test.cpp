// The visit a REALITY client pays the real site: the browser-like request it sends and how
// far it reads the site's answer before leaving.
#include "reality/reality_spider.hpp"
#include "reality/server_flight.hpp"

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zelmor::engine {
namespace {

using tls13::Bytes;
using Headers = std::vector<std::pair<std::string, std::string>>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// An HTTP/2 frame is a 24-bit length, the type and flags bytes, the stream id in 4 bytes, then
// `length` filler bytes of 0x41. So frame(0, 1, 1, 100) is a 109-byte DATA frame with END_STREAM
// on stream 1.
Bytes frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::size_t length) {
  Bytes out = {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length), type, flags};
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(stream >> shift));
  out.resize(out.size() + length, 0x41);
  return out;
}

// Reads HPACK literals without indexing (the only representation the request uses).
Headers hpack_literals(const Bytes& block) {
  Headers out;
  std::size_t at = 0;
  // An HPACK integer with a 7-bit prefix. Values under 127 fit in the first byte; otherwise 7-bit
  // groups follow, lowest first, and are added to 127. The 305-byte path is 0x7f, 0xb2, 0x01, that
  // is 127 + 50 + 1 × 128. The Huffman bit is masked off, so strings are read as raw bytes.
  auto length = [&] {
    std::size_t value = block.at(at++) & 0x7F;
    if (value < 127) return value;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t byte = block.at(at++);
      value += std::size_t(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  };
  auto text = [&] {
    const std::size_t n = length();
    std::string value(block.begin() + static_cast<long>(at),
                      block.begin() + static_cast<long>(at + n));
    at += n;
    return value;
  };
  while (at < block.size()) {
    // Each field must start with 0x00, a literal not indexed with a new name. The name is read on
    // its own line because the order in which emplace_back's arguments are evaluated is
    // unspecified.
    EXPECT_EQ(block.at(at++), 0x00);
    auto name = text();
    out.emplace_back(std::move(name), text());
  }
  return out;
}

TEST(RealitySpiderTest, Http2VisitIsAPrefaceSettingsAndOneFinishedGetOnStreamOne) {
  reality::SiteVisit visit;
  visit.host = "www.example.com";
  visit.path = "/" + std::string(300, 'p') + "?q=1";  // a length past HPACK's one-byte prefix
  const Bytes request = reality::site_request(visit);
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  ASSERT_EQ(std::string(request.begin(), request.begin() + 24), preface);
  std::size_t at = preface.size();
  std::vector<std::uint8_t> types;
  Headers headers;
  // Walks the frames after the 24-byte preface while a full 9-byte header remains. `at` must then
  // land exactly on the end of the request.
  while (at + 9 <= request.size()) {
    const std::size_t length =
        std::size_t(request[at]) << 16 | std::size_t(request[at + 1]) << 8 | request[at + 2];
    const std::uint8_t type = request[at + 3];
    types.push_back(type);
    if (type == 1) {
      EXPECT_EQ(request[at + 4], 0x05);  // END_STREAM | END_HEADERS
      // Only the low byte of the stream id is checked.
      EXPECT_EQ(request[at + 8], 1);     // stream 1
      headers = hpack_literals(Bytes(request.begin() + static_cast<long>(at + 9),
                                     request.begin() + static_cast<long>(at + 9 + length)));
    }
    at += 9 + length;
  }
  EXPECT_EQ(at, request.size());
  EXPECT_EQ(types, (std::vector<std::uint8_t>{4, 8, 1}));  // SETTINGS, WINDOW_UPDATE, HEADERS
  ASSERT_GE(headers.size(), 5u);
  EXPECT_EQ(Headers(headers.begin(), headers.begin() + 4),
            (Headers{{":method", "GET"},
                     {":authority", "www.example.com"},
                     {":scheme", "https"},
                     {":path", visit.path}}));
  EXPECT_EQ(headers[5].first, "user-agent");
}

TEST(RealitySpiderTest, Http1VisitIsOneRequestHead) {
  reality::SiteVisit visit{
      .host = "a.example", .path = "/x", .http2 = false, .shape = reality::HelloShape::safari};
  const Bytes request = reality::site_request(visit);
  const std::string text(request.begin(), request.end());
  EXPECT_TRUE(text.starts_with("GET /x HTTP/1.1\r\nHost: a.example\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\n\r\n"));
  EXPECT_NE(text.find("Safari/605"), std::string::npos);
  // The blank line ending the head is the last 4 bytes and appears nowhere earlier, so the request
  // carries no body.
  EXPECT_EQ(text.find("\r\n\r\n"), text.size() - 4);
}

TEST(RealitySpiderTest, Http2AnswerEndsWithStreamOneOrTheConnection) {
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  auto cut = [](Bytes frame) {
    frame.pop_back();
    return frame;
  };
  struct Case {
    const char* label;
    Bytes answer;
    bool done;
    std::size_t settings;
  };
  // Frame types are 4 SETTINGS, 1 HEADERS, 0 DATA, 3 RST_STREAM and 7 GOAWAY. A SETTINGS frame
  // with flags 0 counts as one to acknowledge; one with the ACK flag 1 does not. Stream 1 ending
  // ends the read, whether by END_STREAM on data (flag 1) or on headers (flags 5). So do a reset,
  // GOAWAY, and a frame beyond HTTP/2's default 16384-byte limit. An end on stream 3, or a frame
  // one byte short, does not.
  const Case cases[] = {
      {"headers then data with END_STREAM",
       join({frame(4, 0, 0, 6), frame(1, 4, 1, 10), frame(0, 1, 1, 100)}), true, 1},
      {"headers with END_STREAM", join({frame(1, 5, 1, 10)}), true, 0},
      {"data still coming", join({frame(4, 1, 0, 0), frame(1, 4, 1, 10), frame(0, 0, 1, 100)}),
       false, 0},
      {"another stream ends", join({frame(0, 1, 3, 10)}), false, 0},
      {"stream reset", join({frame(3, 0, 1, 4)}), true, 0},
      {"GOAWAY", join({frame(7, 0, 0, 8)}), true, 0},
      {"frame larger than allowed", join({frame(0, 0, 1, 16385)}), true, 0},
      {"frame cut short", cut(frame(0, 1, 1, 100)), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Whole and one byte at a time.
    reality::SiteAnswer whole(true);
    EXPECT_EQ(whole.feed(c.answer), c.done);
    EXPECT_EQ(whole.take_settings_to_acknowledge(), c.settings);
    reality::SiteAnswer bytewise(true);
    bool done = false;
    // Feeding one byte at a time until done must reach the same verdict, so partial frame headers
    // and bodies must carry across feed calls. Settings are counted only on the whole feed.
    for (std::size_t i = 0; i < c.answer.size() && !done; ++i) {
      done = bytewise.feed(std::span(c.answer).subspan(i, 1));
    }
    EXPECT_EQ(done, c.done);
  }
}

TEST(RealitySpiderTest, Http1AnswerEndsWithItsFramingOrTheBound) {
  struct Case {
    const char* label;
    std::string answer;
    bool done;
  };
  // Content-Length is matched in any letter case and with extra spaces. A 204 answer ends at its
  // head. With neither a length nor chunking, the body runs until the site closes, so that case is
  // never done. A head with no end is cut off within 20000 bytes, while the huge length is not
  // done after 3 body bytes.
  const Case cases[] = {
      {"content length reached", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
      {"content length not yet", "HTTP/1.1 200 OK\r\ncontent-length:  9\r\n\r\nhello", false},
      {"last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       true},
      {"chunks still coming", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       false},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"until the site closes", "HTTP/1.1 200 OK\r\n\r\nsome of the page", false},
      {"head never ends", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x'), true},
      {"huge length is read only to the bound",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reality::SiteAnswer whole(false);
    EXPECT_EQ(whole.feed(bytes(c.answer)), c.done);
    reality::SiteAnswer bytewise(false);
    bool done = false;
    for (std::size_t i = 0; i < c.answer.size() && !done; ++i) {
      done = bytewise.feed(bytes(c.answer.substr(i, 1)));
    }
    EXPECT_EQ(done, c.done);
  }
  // Whatever the framing says, reading stops at the bound.
  reality::SiteAnswer endless(false);
  EXPECT_FALSE(endless.feed(bytes("HTTP/1.1 200 OK\r\n\r\n")));
  EXPECT_TRUE(endless.feed(Bytes(reality::kMaxSiteAnswer, 'z')));
}

TEST(RealitySpiderTest, EncryptedExtensionsGiveTheChosenProtocol) {
  struct Case {
    const char* label;
    Bytes body;
    std::string alpn;
    bool refused;
  };
  // The body is a 2-byte extensions length followed by extensions of type, length and data. ALPN
  // is type 0x0010, holding a 2-byte list length and names that each carry a one-byte length.
  // Exactly one non-empty name gives the protocol, and no ALPN gives an empty string. More than
  // one name, an empty name, a short body or trailing bytes throw.
  const Case cases[] = {
      {"none", {0x00, 0x00}, "", false},
      {"h2", {0x00, 0x09, 0x00, 0x10, 0x00, 0x05, 0x00, 0x03, 0x02, 'h', '2'}, "h2", false},
      {"other extension only", {0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, "", false},
      {"two names",
       {0x00, 0x0a, 0x00, 0x10, 0x00, 0x06, 0x00, 0x04, 0x01, 'a', 0x01, 'b'},
       "",
       true},
      {"empty name", {0x00, 0x07, 0x00, 0x10, 0x00, 0x03, 0x00, 0x01, 0x00}, "", true},
      {"cut short", {0x00, 0x09, 0x00, 0x10, 0x00, 0x05, 0x00, 0x03, 0x02, 'h'}, "", true},
      {"trailing bytes", {0x00, 0x00, 0x01}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.refused) {
      EXPECT_THROW(reality::encrypted_extensions_alpn(c.body), boost::system::system_error);
    } else {
      EXPECT_EQ(reality::encrypted_extensions_alpn(c.body), c.alpn);
    }
  }
}

}  // namespace
}  // namespace zelmor::engine
