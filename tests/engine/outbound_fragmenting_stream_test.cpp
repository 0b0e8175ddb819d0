// The fragmenting dialer's stream: which writes are split, into what pieces, with pauses.
#include "outbound/fragmenting_stream.hpp"
#include "outbound_test_streams.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;

// No packet range selects tls_hello mode. A range selects range mode with that range.
config::Fragment fragment(config::IntRange length, config::IntRange interval,
                          std::optional<config::IntRange> packets) {
  config::Fragment f;
  f.length = length;
  f.interval = interval;
  f.packets = packets ? config::FragmentPackets::range : config::FragmentPackets::tls_hello;
  if (packets) f.packet_range = *packets;
  return f;
}

// A TLS record holding a ClientHello with `body` bytes of handshake data.
std::string client_hello(std::size_t body) {
  // A five-byte record header whose last two bytes hold `body` big-endian, followed by one
  // handshake type byte and body - 1 filler bytes. This makes a record of body + 5 bytes, so 95
  // gives 100.
  std::string record = {0x16, 0x03, 0x01, static_cast<char>(body >> 8),
                        static_cast<char>(body & 0xff)};
  record += '\x01';
  record += std::string(body - 1, 'h');
  return record;
}

// Sends each write in order through a FragmentingStream over a ScriptedStream, and returns the
// writes the lower stream saw, one entry per write.
std::vector<std::string> written(const config::Fragment& f,
                                 const std::vector<std::string>& writes) {
  asio::io_context io;
  auto lower = std::make_unique<ScriptedStream>(io.get_executor());
  // The log is taken before `lower` is moved into the stream, after which `lower` is empty.
  auto log = lower->writes();
  FragmentingStream stream(std::move(lower), f);
  run_void(io, [&]() -> asio::awaitable<void> {
    for (const auto& w : writes) co_await stream.write(bytes_of(w));
  }());
  return *log;
}

// Consecutive size-byte slices; the last may be shorter. The 100-byte hello in tens gives ten
// pieces.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
  return out;
}

TEST(FragmentingStream, SplitsOnlyWhatItIsToldTo) {
  const std::string hello = client_hello(95);  // a 100-byte record
  const std::string after_hello(20, 'a');
  struct Case {
    const char* label;
    config::Fragment fragment;
    std::vector<std::string> writes;
    std::vector<std::string> expected;
  };
  // The record is split into ten 10-byte writes. The 20 bytes after it in the same write follow as
  // one write, since only the record is split.
  std::vector<std::string> hello_split = pieces(hello, 10);
  hello_split.push_back(after_hello);
  // In range mode the range counts writes from 1. So {2, 3} splits the second write (10 bytes as
  // 4, 4, 2) and the third (6 as 4, 2), and leaves the first and fourth whole.
  const Case cases[] = {
      {"tlshello splits the record, not the bytes after it",
       fragment({10, 10}, {0, 0}, std::nullopt),
       {hello + after_hello, "next"},
       [&] {
         auto expected = hello_split;
         expected.push_back("next");
         return expected;
       }()},
      {"tlshello leaves a connection that does not start with TLS alone",
       fragment({10, 10}, {0, 0}, std::nullopt),
       {"GET / HTTP/1.1\r\n\r\n", hello},
       {"GET / HTTP/1.1\r\n\r\n", hello}},
      {"a range splits exactly those writes",
       fragment({4, 4}, {0, 0}, config::IntRange{2, 3}),
       {"aaaaaaaaaa", "bbbbbbbbbb", "cccccc", "dddd"},
       {"aaaaaaaaaa", "bbbb", "bbbb", "bb", "cccc", "cc", "dddd"}},
      {"a piece size above the write sends it whole",
       fragment({50, 50}, {0, 0}, config::IntRange{1, 1}),
       {"short"},
       {"short"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(written(c.fragment, c.writes), c.expected);
  }
}

TEST(FragmentingStream, PieceSizesStayInTheRangeAndKeepEveryByte) {
  std::string data;
  for (int i = 0; i < 500; ++i) data += static_cast<char>('a' + i % 26);
  // 500 bytes in 3-to-5-byte pieces. Only the last piece may fall below 3, so bounds are checked
  // on every other piece.
  const auto out = written(fragment({3, 5}, {0, 0}, config::IntRange{1, 1}), {data});
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    joined += out[i];
    if (i + 1 < out.size()) {
      EXPECT_GE(out[i].size(), 3u);
      EXPECT_LE(out[i].size(), 5u);
    }
  }
  EXPECT_EQ(joined, data);
}

TEST(FragmentingStream, PausesBetweenPieces) {
  const auto started = std::chrono::steady_clock::now();
  // 30 bytes in 10-byte pieces make three writes with two 30 ms gaps between them, hence the 60 ms
  // floor.
  const auto out =
      written(fragment({10, 10}, {30, 30}, config::IntRange{1, 1}), {std::string(30, 'x')});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.size(), 3u);
  // Two pauses of 30 ms at least; no upper bound is asserted (machines are slow at times).
  EXPECT_GE(elapsed, std::chrono::milliseconds(60));
}

}  // namespace
}  // namespace zelmor::engine
