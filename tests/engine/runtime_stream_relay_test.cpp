// The relay between a tunnelled program's connection and the proxy's stream, over real loopback
// TCP connections: how a half close passes on, what ends both sides (a reset, the idle time,
// closing the streams as the engine's stop does, a stream that fails), and that bytes arrive
// whole both ways at once. The proxy's side is a TCP stream, which reports its ends as codes, or
// a stream that only throws them, as the streams without their own try_read_some do.
#include "runtime/stream_relay.hpp"
#include "transport/tcp_stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelmor::engine::runtime {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// One loopback connection: `program` is the test's end, `relayed` the end the relay holds.
struct Link {
  tcp::socket program;
  std::unique_ptr<TcpStream> relayed;
};

Link connect_link(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket program(io);
  program.connect(acceptor.local_endpoint());
  return {std::move(program), std::make_unique<TcpStream>(acceptor.accept())};
}

struct Ending {
  std::string text;
  boost::system::error_code error;  // eof for an orderly end
};

// Everything the program's end reads until its connection ends.
asio::awaitable<Ending> read_to_end(tcp::socket& socket) {
  Ending ending;
  char chunk[16 * 1024];
  for (;;) {
    const auto [error, got] =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    ending.text.append(chunk, got);
    if (error) {
      ending.error = error;
      co_return ending;
    }
  }
}

// Passes everything on to a TCP stream but keeps ByteStream's try_read_some and try_write, so
// that every end reaches the relay as an exception; `fail_reads` makes reads throw what a
// protocol layer throws for a peer that broke its rules.
class ThrowingStream final : public ByteStream {
 public:
  explicit ThrowingStream(std::unique_ptr<TcpStream> lower) : lower_(std::move(lower)) {}

  asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    const std::size_t got = co_await lower_->read_some(buffer);
    if (fail_reads) throw std::runtime_error("the peer broke the protocol");
    co_return got;
  }
  asio::awaitable<void> wait_readable() override { return lower_->wait_readable(); }
  asio::awaitable<void> write(std::span<const std::byte> data) override {
    return lower_->write(data);
  }
  asio::awaitable<void> shutdown_write() override { return lower_->shutdown_write(); }
  void close() override { lower_->close(); }

  bool fail_reads = false;

 private:
  std::unique_ptr<TcpStream> lower_;
};

asio::awaitable<void> send_and_shut(tcp::socket& socket, std::string text) {
  co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
  socket.shutdown(tcp::socket::shutdown_send);
}

asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

class StreamRelayTest : public ::testing::Test {
 protected:
  // `throwing`: the proxy's side reports its ends only by throwing.
  void start_relay(std::chrono::milliseconds idle, bool throwing = false) {
    if (throwing) {
      auto wrapped = std::make_unique<ThrowingStream>(std::move(server_.relayed));
      throwing_ = wrapped.get();
      server_side_ = std::move(wrapped);
    } else {
      server_side_ = std::move(server_.relayed);
    }
    started_ = std::chrono::steady_clock::now();
    asio::co_spawn(io_, relay_streams(*program_.relayed, *server_side_, idle),
                   [this](std::exception_ptr failure) {
                     relay_failure_ = failure;
                     relay_done_ = std::chrono::steady_clock::now();
                   });
  }

  // Runs the test's side (a coroutine on the same loop) and the relay until both have ended,
  // or gives up after a generous time.
  void run(std::function<asio::awaitable<void>()> script) {
    bool script_done = false;
    std::exception_ptr script_failure;
    asio::co_spawn(io_, std::move(script), [&](std::exception_ptr failure) {
      script_failure = failure;
      script_done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!(script_done && relay_done_) && std::chrono::steady_clock::now() < give_up) {
      io_.run_for(20ms);
    }
    ASSERT_TRUE(script_done) << "the test's side did not finish";
    if (script_failure) std::rethrow_exception(script_failure);
    ASSERT_TRUE(relay_done_.has_value()) << "the relay did not end";
    EXPECT_FALSE(relay_failure_) << "the relay let an exception out";
  }

  asio::io_context io_;
  Link program_ = connect_link(io_);         // the tunnelled program's connection
  Link server_ = connect_link(io_);          // the proxy's stream to the destination
  std::unique_ptr<ByteStream> server_side_;  // what the relay holds of it
  ThrowingStream* throwing_ = nullptr;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> relay_done_;
  std::exception_ptr relay_failure_;
};

// Whichever side ends its sending first, the other still gets its answer through, and each
// side sees an orderly end.
struct HalfClose {
  const char* name;
  bool program_first;
  bool throwing;
};

class StreamRelayHalfClose : public StreamRelayTest,
                             public ::testing::WithParamInterface<HalfClose> {};

TEST_P(StreamRelayHalfClose, PassesTheEndOnAndKeepsTheOtherDirection) {
  start_relay(60s, GetParam().throwing);
  tcp::socket& first = GetParam().program_first ? program_.program : server_.program;
  tcp::socket& second = GetParam().program_first ? server_.program : program_.program;
  run([&]() -> asio::awaitable<void> {
    co_await send_and_shut(first, "request");
    const Ending request = co_await read_to_end(second);
    EXPECT_EQ(request.text, "request");
    EXPECT_EQ(request.error, asio::error::eof);
    co_await pause(50ms);  // the half-closed direction stays quiet; the other still flows
    co_await send_and_shut(second, "answer");
    const Ending answer = co_await read_to_end(first);
    EXPECT_EQ(answer.text, "answer");
    EXPECT_EQ(answer.error, asio::error::eof);
  });
}

INSTANTIATE_TEST_SUITE_P(Sides, StreamRelayHalfClose,
                         ::testing::Values(HalfClose{"ProgramFirst", true, false},
                                           HalfClose{"ServerFirst", false, false},
                                           HalfClose{"ProgramFirstThrowing", true, true},
                                           HalfClose{"ServerFirstThrowing", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What ends both sides at once: a reset on either, no traffic for the idle time, the engine's
// stop closing both streams, or the proxy's stream failing. The far side then sees its
// connection end.
enum class Cause { program_resets, server_resets, idle, streams_closed, server_stream_fails };

struct BothEnd {
  const char* name;
  Cause cause;
  bool throwing;
};

class StreamRelayEnd : public StreamRelayTest, public ::testing::WithParamInterface<BothEnd> {};

TEST_P(StreamRelayEnd, EndsBothSides) {
  const Cause cause = GetParam().cause;
  const auto idle = cause == Cause::idle ? 300ms : std::chrono::milliseconds(60s);
  start_relay(idle, GetParam().throwing);
  run([&]() -> asio::awaitable<void> {
    // Some traffic first, so that a pump is past its first read when the end comes.
    co_await asio::async_write(program_.program, asio::buffer(std::string("hello")),
                               asio::use_awaitable);
    char hello[5];
    co_await asio::async_read(server_.program, asio::buffer(hello), asio::use_awaitable);
    tcp::socket* survivor = nullptr;
    switch (cause) {
      case Cause::program_resets:
      case Cause::server_resets: {
        tcp::socket& resetting =
            cause == Cause::program_resets ? program_.program : server_.program;
        resetting.set_option(asio::socket_base::linger(true, 0));
        resetting.close();
        survivor = cause == Cause::program_resets ? &server_.program : &program_.program;
        break;
      }
      case Cause::idle:
        break;
      case Cause::streams_closed:
        co_await pause(50ms);
        program_.relayed->close();
        server_side_->close();
        break;
      case Cause::server_stream_fails:
        throwing_->fail_reads = true;
        co_await asio::async_write(server_.program, asio::buffer(std::string("bad")),
                                   asio::use_awaitable);
        break;
    }
    if (survivor) {
      const Ending ending = co_await read_to_end(*survivor);
      EXPECT_TRUE(ending.error) << "the far side's connection stays open";
    } else {
      const Ending program = co_await read_to_end(program_.program);
      const Ending server = co_await read_to_end(server_.program);
      EXPECT_TRUE(program.error && server.error);
    }
  });
  if (cause == Cause::idle) {
    EXPECT_GE(*relay_done_ - started_, 300ms) << "closed before the idle time";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StreamRelayEnd,
    ::testing::Values(BothEnd{"ProgramResets", Cause::program_resets, false},
                      BothEnd{"ServerResets", Cause::server_resets, false},
                      BothEnd{"IdleTime", Cause::idle, false},
                      BothEnd{"StreamsClosedByStop", Cause::streams_closed, false},
                      BothEnd{"ProgramResetsThrowing", Cause::program_resets, true},
                      BothEnd{"ServerResetsThrowing", Cause::server_resets, true},
                      BothEnd{"StreamsClosedByStopThrowing", Cause::streams_closed, true},
                      BothEnd{"ServerStreamFails", Cause::server_stream_fails, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamRelayTest, TrafficEitherWayKeepsTheIdleTimeOff) {
  start_relay(1s);
  run([&]() -> asio::awaitable<void> {
    // Two idle times of traffic, a little at a time, alternating directions.
    for (int i = 0; i < 8; ++i) {
      tcp::socket& from = i % 2 == 0 ? program_.program : server_.program;
      tcp::socket& to = i % 2 == 0 ? server_.program : program_.program;
      co_await asio::async_write(from, asio::buffer(std::string("tick")), asio::use_awaitable);
      char tick[4];
      co_await asio::async_read(to, asio::buffer(tick), asio::use_awaitable);
      co_await pause(250ms);
    }
    EXPECT_FALSE(relay_done_.has_value()) << "an active relay was closed as idle";
    co_await send_and_shut(program_.program, "");
    co_await send_and_shut(server_.program, "");
    EXPECT_EQ((co_await read_to_end(program_.program)).error, asio::error::eof);
    EXPECT_EQ((co_await read_to_end(server_.program)).error, asio::error::eof);
  });
}

TEST_F(StreamRelayTest, CarriesBulkBothWaysAtOnceWhole) {
  start_relay(60s);
  // Sizes past several of the relay's 64 KiB pieces, with contents that show a lost, repeated
  // or reordered piece.
  auto pattern = [](std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) % 251);
    return data;
  };
  const std::string upload = pattern(3 * 1024 * 1024 + 17, 7);
  const std::string download = pattern(5 * 1024 * 1024 + 3, 11);
  run([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, send_and_shut(program_.program, upload), asio::detached);
    asio::co_spawn(executor, send_and_shut(server_.program, download), asio::detached);
    const Ending at_server = co_await read_to_end(server_.program);
    const Ending at_program = co_await read_to_end(program_.program);
    EXPECT_TRUE(at_server.text == upload) << at_server.text.size() << " bytes";
    EXPECT_TRUE(at_program.text == download) << at_program.text.size() << " bytes";
    EXPECT_EQ(at_server.error, asio::error::eof);
    EXPECT_EQ(at_program.error, asio::error::eof);
  });
}

}  // namespace
}  // namespace zelmor::engine::runtime
