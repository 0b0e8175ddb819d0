// VLESS framing: the request header, the lazily parsed response header, the stream's first
// write and server-first connections, and UDP packets.
#include "outbound/vless_datagram_path.hpp"
#include "outbound/vless_header.hpp"
#include "outbound/vless_stream.hpp"
#include "outbound_test_streams.hpp"
#include "transport/transport_error.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;

// Fixed 16-byte user id; the encoding tests expect these bytes verbatim right after the first byte
// of every request header.
const std::array<std::uint8_t, 16> kId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                          0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

// Makes the host an IP address when the text parses as one and keeps the raw text otherwise, so a
// name such as example.com stays a string while literals reach the encoder as addresses.
Destination to(std::string host, std::uint16_t port) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  Destination destination;
  if (error) {
    destination.host = host;
  } else {
    destination.host = address;
  }
  destination.port = port;
  return destination;
}

// Each expected encoding is the shared prefix (a 00 byte, the id, another 00 byte) followed by the
// command (01 tcp, 02 udp), a two-byte big-endian port, an address type (01 IPv4, 02 domain with a
// length byte, 03 IPv6) and the address; port 443 appears as 01bb and 8080 as 1f90.
TEST(VlessHeader, EncodesCommandPortAndEachAddressType) {
  const std::string prefix =
      "00"
      "112233445566778899aabbccddeeff00"
      "00";
  struct Case {
    const char* label;
    VlessCommand command;
    Destination destination;
    std::string expected_after_prefix;
  };
  // The last two cases show the type is chosen from the address value: a dotted literal held as a
  // string and a v4-mapped IPv6 address are both written as type 01 with four IPv4 bytes.
  const Case cases[] = {
      {"ipv4", VlessCommand::tcp, to("1.2.3.4", 443),
       "01"
       "01bb"
       "01"
       "01020304"},
      {"domain", VlessCommand::tcp, to("example.com", 80),
       "01"
       "0050"
       "02"
       "0b"
       "6578616d706c652e636f6d"},
      {"ipv6", VlessCommand::udp, to("2001:db8::1", 53),
       "02"
       "0035"
       "03"
       "20010db8000000000000000000000001"},
      {"literal written as a name", VlessCommand::tcp, Destination{std::string("10.0.0.9"), 8080},
       "01"
       "1f90"
       "01"
       "0a000009"},
      {"v4-mapped ipv6", VlessCommand::udp, to("::ffff:8.8.4.4", 53),
       "02"
       "0035"
       "01"
       "08080404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hex_text(encode_vless_request(kId, c.command, c.destination)),
              prefix + c.expected_after_prefix);
  }
}

// The domain length must fit its single length byte and be non-zero, so 0 and 256 throw
// invalid_settings while 255 gives 1 + 16 + 1 + 1 + 2 + 1 + 1 + 255 = 278 bytes.
TEST(VlessHeader, RefusesDomainNamesThatDoNotFitOneLengthByte) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{256}}) {
    SCOPED_TRACE(size);
    try {
      encode_vless_request(kId, VlessCommand::tcp, Destination{std::string(size, 'a'), 80});
      ADD_FAILURE() << "accepted";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), make_error_code(TransportError::invalid_settings));
    }
  }
  EXPECT_EQ(
      encode_vless_request(kId, VlessCommand::tcp, Destination{std::string(255, 'a'), 80}).size(),
      1u + 16 + 1 + 1 + 2 + 1 + 1 + 255);
}

// The response is a version byte, a length byte of 2 and two addon bytes. Every split from 0 to 6
// is tried: if the first part already completes the header, consume must report only the 4 header
// bytes; otherwise it must take the whole part, and the second call must stop at offset 4, before
// the payload.
TEST(VlessResponseParser, TakesTheHeaderHoweverItIsSplit) {
  // Version 0, two addon bytes, then payload "xy".
  const std::string response(
      "\x00\x02\xaa\xbb"
      "xy",
      6);
  for (std::size_t split = 0; split <= response.size(); ++split) {
    SCOPED_TRACE(split);
    VlessResponseParser parser;
    std::size_t payload_at = 0;
    const auto first = bytes_of(std::string_view(response).substr(0, split));
    const std::size_t used_first = parser.consume(first);
    if (parser.done()) {
      payload_at = used_first;
    } else {
      EXPECT_EQ(used_first, split);
      const auto second = bytes_of(std::string_view(response).substr(split));
      // Absolute offset of the payload: everything taken by the first call plus what the second
      // call used of the remainder.
      payload_at = split + parser.consume(second);
    }
    EXPECT_TRUE(parser.done());
    EXPECT_EQ(payload_at, 4u);
  }
}

// A first byte other than 0 must throw as soon as it is consumed, without waiting for the rest of
// the header.
TEST(VlessResponseParser, RefusesAnotherVersion) {
  VlessResponseParser parser;
  EXPECT_THROW(parser.consume(bytes_of(std::string_view("\x01\x00", 2))),
               boost::system::system_error);
}

// The fixture keeps the lower stream's shared write log and shutdown flag, which stay reachable
// after the ScriptedStream has been moved into the VlessStream.
class VlessStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<VlessStream> stream_over(std::deque<std::string> reads) {
    auto lower = std::make_unique<ScriptedStream>(io_.get_executor(), std::move(reads));
    writes_ = lower->writes();
    shut_down_ = lower->shut_down();
    // Always a TCP request to example.com:443; header_ keeps the bytes so raw lower writes can be
    // compared against them.
    header_ = encode_vless_request(kId, VlessCommand::tcp, to("example.com", 443));
    return std::make_unique<VlessStream>(std::move(lower), header_);
  }

  std::string header_text() const { return text_of(header_); }

  // Runs one 64-byte read to completion and returns the code it threw, or an empty code if the
  // read succeeded, so table cases can compare codes directly.
  boost::system::error_code read_error(VlessStream& stream) {
    try {
      run_void(io_, [&]() -> asio::awaitable<void> {
        std::array<std::byte, 64> buffer{};
        co_await stream.read_some(buffer);
      }());
    } catch (const boost::system::system_error& error) {
      return error.code();
    }
    return {};
  }

  asio::io_context io_;
  std::shared_ptr<std::vector<std::string>> writes_;
  std::shared_ptr<bool> shut_down_;
  std::vector<std::byte> header_;
};

// The header must travel in the same lower write as the first payload, and only there; the second
// write passes through unchanged, giving exactly two writes.
TEST_F(VlessStreamTest, SendsTheHeaderWithTheFirstBytesAndOnlyOnce) {
  auto stream = stream_over({});
  run_void(io_, [&]() -> asio::awaitable<void> {
    co_await stream->write(bytes_of("GET / HTTP/1.1\r\n\r\n"));
    co_await stream->write(bytes_of("more"));
  }());
  ASSERT_EQ(writes_->size(), 2u);
  EXPECT_EQ((*writes_)[0], header_text() + "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ((*writes_)[1], "more");
}

// The response header arrives one chunk per read: version 0, a length byte of 1, then the single
// addon byte z. read_exactly must see only hello, so parsing has to resume across reads. The write
// comes first so the header is already sent.
TEST_F(VlessStreamTest, StripsTheResponseHeaderSplitOverReads) {
  auto stream = stream_over({std::string("\x00", 1), std::string("\x01", 1), "z", "hello"});
  std::string received;
  run_void(io_, [&]() -> asio::awaitable<void> {
    co_await stream->write(bytes_of("x"));
    received = co_await read_exactly(*stream, 5);
  }());
  EXPECT_EQ(received, "hello");
}

// With no write before reading, the read itself must send the header as a lone write, or a server
// that speaks first would never learn the destination.
TEST_F(VlessStreamTest, ServerFirstConnectionsGetTheHeaderAloneBeforeReading) {
  auto stream = stream_over({std::string("\x00\x00", 2) + "SSH-2.0-banner"});
  std::string received;
  run_void(io_,
           [&]() -> asio::awaitable<void> { received = co_await read_exactly(*stream, 14); }());
  ASSERT_EQ(writes_->size(), 1u);
  EXPECT_EQ((*writes_)[0], header_text());
  EXPECT_EQ(received, "SSH-2.0-banner");
}

TEST_F(VlessStreamTest, WaitingUntilReadableSendsTheHeaderAloneFirst) {
  // The relay waits for data before it takes a buffer to read into; a server that speaks
  // first must learn the destination before there can be any.
  auto stream = stream_over({std::string("\x00\x00", 2) + "220 ready"});
  // Sampled between wait_readable and the read, to show the header went out during the wait rather
  // than during the read.
  std::size_t writes_before_reading = 0;
  std::string received;
  run_void(io_, [&]() -> asio::awaitable<void> {
    co_await stream->wait_readable();
    writes_before_reading = writes_->size();
    received = co_await read_exactly(*stream, 9);
  }());
  EXPECT_EQ(writes_before_reading, 1u);
  ASSERT_EQ(writes_->size(), 1u);
  EXPECT_EQ((*writes_)[0], header_text());
  EXPECT_EQ(received, "220 ready");
}

// Shutting down the write side with nothing sent must still write the header first, then forward
// the shutdown to the lower stream.
TEST_F(VlessStreamTest, HalfCloseWithoutDataStillSendsTheHeader) {
  auto stream = stream_over({});
  run_void(io_, stream->shutdown_write());
  ASSERT_EQ(writes_->size(), 1u);
  EXPECT_EQ((*writes_)[0], header_text());
  EXPECT_TRUE(*shut_down_);
}

// An end of stream before the response header is complete, even with no byte at all, maps to
// proxy_rejected. A wrong version byte maps to bad_response, and only an end after a full header
// surfaces as plain eof.
TEST_F(VlessStreamTest, ReadFailuresSayWhatWentWrong) {
  struct Case {
    const char* label;
    std::deque<std::string> reads;
    boost::system::error_code expected;
  };
  const Case cases[] = {
      {"closed before any answer (unknown user)",
       {},
       make_error_code(TransportError::proxy_rejected)},
      {"closed inside the header",
       {std::string("\x00\x05\x01", 3)},
       make_error_code(TransportError::proxy_rejected)},
      {"other version",
       {std::string("\x07\x00ok", 4)},
       make_error_code(TransportError::bad_response)},
      {"closed after the header", {std::string("\x00\x00", 2)}, asio::error::eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto stream = stream_over(c.reads);
    EXPECT_EQ(read_error(*stream), c.expected);
  }
}

// Wraps the VlessStream in a VlessDatagramPath whose UDP request header is fixed to peer_, the
// only destination the path will carry.
class VlessDatagramTest : public VlessStreamTest {
 protected:
  std::unique_ptr<VlessDatagramPath> path_over(std::deque<std::string> reads) {
    auto lower = std::make_unique<ScriptedStream>(io_.get_executor(), std::move(reads));
    writes_ = lower->writes();
    header_ = encode_vless_request(kId, VlessCommand::udp, peer_);
    return std::make_unique<VlessDatagramPath>(
        std::make_unique<VlessStream>(std::move(lower), header_), peer_);
  }

  Destination peer_ = to("127.0.0.1", 5353);
};

// Each packet becomes one frame: a two-byte big-endian length, then the payload, with the request
// header only in front of the first. The largest payload is framed as 1f fe, which pins
// kMaxPayload at 8190.
TEST_F(VlessDatagramTest, FramesEachPacketWithItsLength) {
  auto path = path_over({});
  const std::string largest(VlessDatagramPath::kMaxPayload, 'L');
  run_void(io_, [&]() -> asio::awaitable<void> {
    co_await path->send(peer_, bytes_of("one"));
    co_await path->send(peer_, bytes_of(largest));
  }());
  ASSERT_EQ(writes_->size(), 2u);
  EXPECT_EQ((*writes_)[0], header_text() + std::string("\x00\x03", 2) + "one");
  EXPECT_EQ((*writes_)[1], std::string("\x1f\xfe", 2) + largest);
}

// Packets for another host or port, an empty payload, and a payload one byte over kMaxPayload are
// all dropped silently. Since nothing is written, not even the header goes out.
TEST_F(VlessDatagramTest, DropsWhatAVlessUdpAssociationCannotCarry) {
  auto path = path_over({});
  const std::string oversized(VlessDatagramPath::kMaxPayload + 1, 'O');
  run_void(io_, [&]() -> asio::awaitable<void> {
    co_await path->send(to("127.0.0.2", 5353), bytes_of("elsewhere"));
    co_await path->send(to("127.0.0.1", 5354), bytes_of("other port"));
    co_await path->send(peer_, bytes_of(""));
    co_await path->send(peer_, bytes_of(oversized));
  }());
  EXPECT_TRUE(writes_->empty());
}

TEST_F(VlessDatagramTest, SendsWaitingPacketsAsFramesOfOneWrite) {
  auto path = path_over({});
  const std::string oversized(VlessDatagramPath::kMaxPayload + 1, 'O');
  const std::string one = "one";
  const std::string two = "two!";
  const std::string none;
  run_void(io_, [&]() -> asio::awaitable<void> {
    // What the association cannot carry is left out of the batch, not the batch itself.
    const std::span<const std::byte> burst[] = {bytes_of(one), bytes_of(none), bytes_of(oversized),
                                                bytes_of(two)};
    co_await path->send_all(peer_, burst);
    co_await path->send_all(to("127.0.0.2", 5353), burst);  // another end: dropped
  }());
  // One write only: the header plus the frames of one and two. The empty and oversized entries are
  // skipped individually, and the batch for the other end adds nothing.
  ASSERT_EQ(writes_->size(), 1u);
  EXPECT_EQ((*writes_)[0],
            header_text() + std::string("\x00\x03", 2) + one + std::string("\x00\x04", 2) + two);
}

TEST_F(VlessDatagramTest, ReceivesPacketsSplitAndJoinedAcrossReads) {
  // Response header, then "abc" split over reads, an empty frame, and "de" + "f" in one read.
  auto path = path_over({std::string("\x00\x00\x00", 3),
                         std::string("\x03"
                                     "ab",
                                     3),
                         "c",
                         std::string("\x00\x00\x00\x02"
                                     "de"
                                     "\x00\x01"
                                     "f",
                                     9)});
  // The first chunk holds both header bytes plus the high byte of the first length, so framing
  // must resume in the middle of a length. The zero-length frame yields no datagram, which leaves
  // three payloads.
  std::vector<std::string> payloads;
  Destination source;
  run_void(io_, [&]() -> asio::awaitable<void> {
    // Sent first so the request header is written before any receive.
    co_await path->send(peer_, bytes_of("q"));
    for (int i = 0; i < 3; ++i) {
      auto datagram = co_await path->receive();
      payloads.push_back(text_of(datagram.payload));
      source = datagram.peer;
    }
  }());
  EXPECT_EQ(payloads, (std::vector<std::string>{"abc", "de", "f"}));
  // Each received datagram is attributed to peer_, the association's only destination.
  EXPECT_EQ(source.host, peer_.host);
  EXPECT_EQ(source.port, peer_.port);
}

}  // namespace
}  // namespace zelmor::engine
