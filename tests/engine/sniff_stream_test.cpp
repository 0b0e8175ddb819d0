/*
 * Tests sniff_stream over a real loopback TCP pair. The application side writes chosen pieces with
 * short pauses between them, and the engine side is sniffed with a 60 ms limit. Each case checks
 * the domain found and that first_bytes holds exactly the bytes read while sniffing. Two cases
 * then read from the stream once more, to show that later bytes still arrive after sniffing gives
 * up or is skipped.
 */
#include "sniff/stream_sniffer.hpp"
#include "sniff_test_packets.hpp"
#include "transport/tcp_stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <vector>

namespace zelmor::engine::sniff {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace test;

// `next` is filled only when the test passes `after`, and then holds a single read of at most 64
// bytes.
struct Sniffed {
  SniffedStart start;
  std::string next;  // what the stream delivers afterwards
};

// Connects a loopback pair, writes `pieces` from the application side with a short pause
// between them, and sniffs the engine side.
Sniffed sniff_pieces(const std::vector<Bytes>& pieces, std::vector<config::SniffProtocol> protocols,
                     std::string after = "") {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The blocking connect completes against the listening
  // socket before accept() takes it, so both ends exist before any coroutine starts.
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket application(io);
  application.connect(acceptor.local_endpoint());
  TcpStream engine_side(acceptor.accept());

  // Detached, and capturing locals by reference. io.run() below returns only after this writer and
  // the sniffer have both finished, so the references outlive their use.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer pause(io);
        for (const Bytes& piece : pieces) {
          co_await asio::async_write(application, asio::buffer(piece), asio::use_awaitable);
          // The 5 ms pause between pieces gives the reader a chance to see each piece on its own,
          // which is what makes the two-piece TLS case exercise reassembly.
          pause.expires_after(std::chrono::milliseconds(5));
          co_await pause.async_wait(asio::use_awaitable);
        }
        if (after.empty()) co_return;
        // Only after the sniffer has given up on a silent client.
        pause.expires_after(std::chrono::milliseconds(150));
        // 150 ms is well past the 60 ms limit given to sniff_stream, so these bytes arrive only
        // after the sniff has returned.
        co_await pause.async_wait(asio::use_awaitable);
        co_await asio::async_write(application, asio::buffer(after), asio::use_awaitable);
      },
      asio::detached);
  auto result = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Sniffed> {
        Sniffed out;
        out.start = co_await sniff_stream(engine_side, protocols, std::chrono::milliseconds(60));
        if (!after.empty()) {
          std::array<std::byte, 64> buffer;
          // A single read is enough because the `after` strings used here are shorter than the
          // buffer.
          const std::size_t n = co_await engine_side.read_some(buffer);
          out.next.assign(reinterpret_cast<const char*>(buffer.data()), n);
        }
        co_return out;
      },
      asio::use_future);
  io.run();
  return result.get();
}

TEST(SniffStream, ReadsUntilItKnowsAndKeepsTheBytes) {
  using config::SniffProtocol;
  const std::vector<SniffProtocol> all = {SniffProtocol::http, SniffProtocol::tls,
                                          SniffProtocol::quic};
  const Bytes hello = tls_records(client_hello_with_name("stream.example"));
  const Bytes head(hello.begin(), hello.begin() + 40);
  const Bytes tail(hello.begin() + 40, hello.end());
  const Bytes http = text_bytes("GET / HTTP/1.1\r\nHost: web.example\r\n\r\n");
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<SniffProtocol> protocols;
    std::optional<std::string> domain;
    Bytes first_bytes;
  };
  // In every case the expected first_bytes equal everything that was sent. That includes a TLS
  // record cut at 40 bytes, where the sniff ends at the time limit without a name but keeps the
  // partial bytes.
  const std::vector<Case> cases = {
      {"TLS in one piece", {hello}, all, "stream.example", hello},
      {"TLS in two pieces", {head, tail}, all, "stream.example", hello},
      {"HTTP", {http}, all, "web.example", http},
      {"HTTP not enabled", {http}, {SniffProtocol::tls}, std::nullopt, http},
      {"another protocol",
       {text_bytes("SSH-2.0-x\r\n")},
       all,
       std::nullopt,
       text_bytes("SSH-2.0-x\r\n")},
      {"TLS that stops halfway", {head}, all, std::nullopt, head},
  };
  for (const Case& c : cases) {
    const Sniffed sniffed = sniff_pieces(c.pieces, c.protocols);
    EXPECT_EQ(sniffed.start.domain, c.domain) << c.name;
    EXPECT_EQ(sniffed.start.first_bytes, std::vector<std::byte>(as_bytes(c.first_bytes).begin(),
                                                                as_bytes(c.first_bytes).end()))
        << c.name;
  }
}

TEST(SniffStream, LeavesASilentClientsStreamUsable) {
  const Sniffed sniffed = sniff_pieces({}, {config::SniffProtocol::tls}, "late");
  EXPECT_FALSE(sniffed.start.domain);
  EXPECT_TRUE(sniffed.start.first_bytes.empty());
  EXPECT_EQ(sniffed.next, "late");
}

// With no protocols nothing is consumed, so the request is still in the socket. Only the first
// three bytes are compared because the read may return the request together with "!".
TEST(SniffStream, ReadsNothingWithoutProtocols) {
  const Sniffed sniffed = sniff_pieces({text_bytes("GET / HTTP/1.1\r\n")}, {}, "!");
  EXPECT_TRUE(sniffed.start.first_bytes.empty());
  EXPECT_EQ(sniffed.next.substr(0, 3), "GET");
}

}  // namespace
}  // namespace zelmor::engine::sniff
