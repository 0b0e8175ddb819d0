// The VLESS mux command: its frame codec, and flows of a VLESS outbound sharing mux connections
// to a scripted server on the loopback (no TLS: the framing is what is under test).
#include "config/config_parser.hpp"
#include "outbound/mux_frame.hpp"
#include "outbound/outbound_factory.hpp"
#include "transport/transport_error.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace zelmor::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::bytes_of;
using test::text_of;

std::vector<std::byte> unhex(std::string_view text) {
  std::vector<std::byte> out;
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Destination tcp_to(std::string_view address, std::uint16_t port) {
  return Destination{asio::ip::make_address(address), port};
}

// The code read_some throws.
asio::awaitable<boost::system::error_code> read_some_throws(ByteStream& stream) {
  std::array<std::byte, 16> buffer{};
  try {
    co_await stream.read_some(buffer);
  } catch (const boost::system::system_error& error) {
    co_return error.code();
  }
  co_return boost::system::error_code{};
}

TEST(MuxFrame, EncodesEachKindOfFrame) {
  const std::array<std::byte, 8> global_id{};
  auto udp_domain = mux::header(7, mux::Status::open, Destination{"a.example", 53, Network::udp});
  udp_domain.extra = global_id;
  auto error_end = mux::header(2, mux::Status::end);
  error_end.option = mux::kOptionError;
  struct Case {
    const char* name;
    mux::FrameHeader header;
    std::string data;
    bool with_data;
    std::string expected;
  };
  const Case cases[] = {
      {"new TCP session to an IPv4 address, no data",
       mux::header(1, mux::Status::open, tcp_to("10.0.0.2", 443)), "", false,
       "000c 0001 01 00 01 01bb 01 0a000002"},
      {"new TCP session to an IPv6 address with data",
       mux::header(258, mux::Status::open, tcp_to("2001:db8::1", 80)), "hi", true,
       "0018 0102 01 01 01 0050 03 20010db8000000000000000000000001 0002 6869"},
      {"new UDP session to a domain, with XUDP's global id", udp_domain, "q", true,
       "001a 0007 01 01 02 0035 02 09 612e6578616d706c65 0000000000000000 0001 71"},
      {"keep with data", mux::header(3, mux::Status::keep), "abc", true,
       "0004 0003 02 01 0003 616263"},
      {"end", mux::header(3, mux::Status::end), "", false, "0004 0003 03 00"},
      {"end with error", error_end, "", false, "0004 0002 03 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> out;
    mux::append_frame(out, c.header, bytes_of(c.data), c.with_data);
    EXPECT_EQ(test::hex_text(out), test::hex_text(unhex(c.expected)));

    // Decoding gives the frame back, and any shorter prefix is only incomplete.
    const auto frame = mux::decode_frame(out);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size, out.size());
    EXPECT_EQ(frame->header.session, c.header.session);
    EXPECT_EQ(frame->header.status, c.header.status);
    EXPECT_EQ(frame->header.address, c.header.address);
    EXPECT_EQ(test::hex_text(frame->header.extra), test::hex_text(c.header.extra));
    EXPECT_EQ(text_of(frame->data), c.data);
    for (std::size_t n = 0; n < out.size(); ++n) {
      EXPECT_FALSE(mux::decode_frame(std::span(out).first(n)).has_value()) << n;
    }
  }
}

TEST(MuxFrame, RefusesWhatCannotBeWritten) {
  std::vector<std::byte> out = {std::byte{0x55}};
  const std::string long_name(256, 'a');
  EXPECT_THROW(mux::append_frame(out, mux::header(1, mux::Status::open, Destination{long_name, 1}),
                                 {}, false),
               boost::system::system_error);
  const std::vector<std::byte> too_much(mux::kMaxData + 1);
  EXPECT_THROW(mux::append_frame(out, mux::header(1, mux::Status::keep), too_much, true),
               boost::system::system_error);
  // Nothing half-written is left behind.
  EXPECT_EQ(out.size(), 1u);
}

TEST(MuxFrame, RefusesBadFrames) {
  struct Case {
    const char* name;
    std::string frame;
  };
  const Case cases[] = {
      {"metadata shorter than its fixed part", "0003 000102"},
      {"metadata longer than servers allow", "0201 0001 02 00"},
      {"status zero", "0004 0001 00 00"},
      {"unknown status", "0004 0001 05 00"},
      {"unknown network", "0008 0001 02 00 03 0035 01"},
      {"unknown address type", "0009 0001 02 00 01 0035 04 00"},
      {"address shorter than its fixed part", "0007 0001 02 00 01 0035"},
      {"IPv4 address overruns the metadata", "000a 0001 02 00 01 0035 01 0a00"},
      {"IPv6 address overruns the metadata", "0010 0001 02 00 01 0035 03 20010db800000000"},
      {"domain overruns the metadata", "000a 0001 02 00 01 0035 02 05 6162"},
      {"empty domain", "0009 0001 02 00 01 0035 02 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = unhex(c.frame);
    try {
      mux::decode_frame(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), make_error_code(TransportError::bad_response));
    }
  }
}

// A VLESS server without TLS that the test scripts: it takes connections with the mux command
// and reads and writes frames.
class MuxServer {
 public:
  explicit MuxServer(asio::io_context& io) : acceptor_(test::loopback_acceptor(io)) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }

  struct Connection {
    tcp::socket socket;
    std::vector<std::byte> buffer;
  };

  struct Received {
    mux::FrameHeader header;
    std::string data;
  };

  // The next connection, after its VLESS request header (no addons, the mux command).
  asio::awaitable<Connection> accept() {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    Connection connection{std::move(socket), {}};
    ++accepted_;
    std::array<std::byte, 19> request{};
    co_await asio::async_read(connection.socket, asio::buffer(request), asio::use_awaitable);
    EXPECT_EQ(std::to_integer<int>(request[18]), 0x03) << "the mux command";
    co_await write(connection, "0000");  // response header: version 0, no addons
    co_return connection;
  }

  static asio::awaitable<Received> read_frame(Connection& connection) {
    for (;;) {
      if (auto frame = mux::decode_frame(connection.buffer)) {
        Received received{frame->header, text_of(frame->data)};
        received.header.extra = {};
        connection.buffer.erase(connection.buffer.begin(),
                                connection.buffer.begin() + static_cast<long>(frame->size));
        co_return received;
      }
      std::array<std::byte, 4096> chunk{};
      const auto n =
          co_await connection.socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
      connection.buffer.insert(connection.buffer.end(), chunk.begin(), chunk.begin() + n);
    }
  }

  static asio::awaitable<void> write(Connection& connection, std::string_view hex_bytes) {
    const auto bytes = unhex(hex_bytes);
    co_await asio::async_write(connection.socket, asio::buffer(bytes), asio::use_awaitable);
  }

  // Takes no header object: g++ 12 mishandles temporaries with destructors in a co_await.
  static asio::awaitable<void> send(Connection& connection, std::uint16_t session,
                                    mux::Status status, std::string_view data = {},
                                    std::uint8_t option = 0) {
    auto header = mux::header(session, status);
    header.option = option;
    std::vector<std::byte> out;
    mux::append_frame(out, header, bytes_of(data), !data.empty());
    co_await asio::async_write(connection.socket, asio::buffer(out), asio::use_awaitable);
  }

 private:
  tcp::acceptor acceptor_;
  int accepted_ = 0;
};

// Two TCP flows, a to 10.0.0.1 and b to 10.0.0.2, on the server's next connection, past the
// frames that opened their sessions (1 and 2).
struct TwoFlows {
  std::unique_ptr<ByteStream> a;
  std::unique_ptr<ByteStream> b;
  MuxServer::Connection connection;
};

asio::awaitable<TwoFlows> open_two_flows(Outbound& out, MuxServer& server) {
  const Destination to_a = tcp_to("10.0.0.1", 80);
  const Destination to_b = tcp_to("10.0.0.2", 80);
  auto a = co_await out.connect(to_a);
  auto b = co_await out.connect(to_b);
  auto connection = co_await server.accept();
  co_await MuxServer::read_frame(connection);
  co_await MuxServer::read_frame(connection);
  co_return TwoFlows{std::move(a), std::move(b), std::move(connection)};
}

class MuxOutboundTest : public ::testing::Test {
 protected:
  std::shared_ptr<Outbound> outbound(int concurrency) {
    config_ = config::parse_config(
        R"({"outbounds": [{"protocol": "vless", "settings": {"address": "127.0.0.1", "port": )" +
        std::to_string(server_.port()) +
        R"(, "id": "5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11"}, "mux": {"enabled": true, "concurrency": )" +
        std::to_string(concurrency) + "}}]}");
    OutboundEnvironment environment;
    environment.connect_timeout = std::chrono::seconds(5);
    environment.handshake_timeout = std::chrono::seconds(5);
    sets_.push_back(build_outbounds(config_, environment));
    return sets_.back().first();
  }

  boost::system::error_code read_error(ByteStream& stream) {
    return test::run_task(io_, read_some_throws(stream));
  }

  asio::io_context io_;
  MuxServer server_{io_};
  config::Config config_;
  std::vector<OutboundSet> sets_;
};

TEST_F(MuxOutboundTest, FlowsShareAConnectionUpToConcurrencyAndEndBothWays) {
  auto out = outbound(2);
  test::run_void(io_, [](Outbound& out, MuxServer& server) -> asio::awaitable<void> {
    // Destinations stay named: g++ 12 mishandles temporaries with destructors in a co_await.
    const Destination to_a = tcp_to("10.0.0.1", 80);
    const Destination to_b{"b.example", 443};
    const Destination to_c = tcp_to("10.0.0.3", 22);
    const Destination to_d = tcp_to("10.0.0.4", 80);
    auto a = co_await out.connect(to_a);
    auto b = co_await out.connect(to_b);
    auto c = co_await out.connect(to_c);
    auto first = co_await server.accept();
    auto second = co_await server.accept();

    // Sessions 1 and 2 on the first connection, each announced with its destination; the third
    // flow went to a connection of its own.
    auto frame = co_await MuxServer::read_frame(first);
    EXPECT_EQ(frame.header.session, 1);
    EXPECT_EQ(frame.header.status, mux::Status::open);
    EXPECT_EQ(frame.header.address, tcp_to("10.0.0.1", 80));
    frame = co_await MuxServer::read_frame(first);
    EXPECT_EQ(frame.header.session, 2);
    EXPECT_EQ(frame.header.address, (Destination{"b.example", 443}));
    frame = co_await MuxServer::read_frame(second);
    EXPECT_EQ(frame.header.session, 1);
    EXPECT_EQ(frame.header.address, tcp_to("10.0.0.3", 22));

    // Data goes in keep frames of its session, in pieces when large.
    co_await b->write(bytes_of("to b"));
    frame = co_await MuxServer::read_frame(first);
    EXPECT_EQ(frame.header.session, 2);
    EXPECT_EQ(frame.header.status, mux::Status::keep);
    EXPECT_EQ(frame.data, "to b");
    const std::string bulk(20000, 'x');
    co_await a->write(bytes_of(bulk));
    std::string received;
    while (received.size() < bulk.size()) {
      frame = co_await MuxServer::read_frame(first);
      EXPECT_EQ(frame.header.session, 1);
      received += frame.data;
    }
    EXPECT_EQ(received, bulk);

    // The server's frames reach their own session; keep-alives are nobody's.
    co_await MuxServer::send(first, 0, mux::Status::keep_alive);
    co_await MuxServer::send(first, 2, mux::Status::keep, "for b");
    co_await MuxServer::send(first, 1, mux::Status::keep, "for a");
    const std::string for_b = co_await test::read_exactly(*b, 5);
    const std::string for_a = co_await test::read_exactly(*a, 5);
    EXPECT_EQ(for_b, "for b");
    EXPECT_EQ(for_a, "for a");

    // The server's end frame ends the flow's downlink; a flow closed here sends one.
    co_await MuxServer::send(first, 1, mux::Status::end);
    std::array<std::byte, 16> buffer{};
    try {
      co_await a->read_some(buffer);
      ADD_FAILURE() << "read after the server's end";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), asio::error::eof);
    }
    b->close();
    frame = co_await MuxServer::read_frame(first);
    EXPECT_EQ(frame.header.session, 2);
    EXPECT_EQ(frame.header.status, mux::Status::end);

    // With both gone the first connection has room again: the next flow goes there.
    auto d = co_await out.connect(to_d);
    frame = co_await MuxServer::read_frame(first);
    EXPECT_EQ(frame.header.session, 3);
    EXPECT_EQ(frame.header.address, tcp_to("10.0.0.4", 80));
    EXPECT_EQ(server.accepted(), 2);
  }(*out, server_));
}

TEST_F(MuxOutboundTest, ABrokenConnectionFailsItsFlowsAndTheNextFlowOpensANewOne) {
  struct Case {
    const char* name;
    std::string frames;  // what the server sends after the sessions opened
    boost::system::error_code expected;
  };
  const Case cases[] = {
      {"a bad frame", "0002 0001", make_error_code(TransportError::bad_response)},
      {"an unknown status", "0004 0001 09 00", make_error_code(TransportError::bad_response)},
      {"the connection's end", "", asio::error::connection_aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = outbound(8);
    std::unique_ptr<ByteStream> a;
    std::unique_ptr<ByteStream> b;
    test::run_void(
        io_,
        [](Outbound& out, MuxServer& server, const Case& c, std::unique_ptr<ByteStream>& a,
           std::unique_ptr<ByteStream>& b) -> asio::awaitable<void> {
          const Destination to_a = tcp_to("10.0.0.1", 80);
          const Destination to_b = tcp_to("10.0.0.2", 80);
          a = co_await out.connect(to_a);
          b = co_await out.connect(to_b);
          auto connection = co_await server.accept();
          co_await MuxServer::read_frame(connection);
          co_await MuxServer::read_frame(connection);
          if (c.frames.empty()) {
            connection.socket.close();
          } else {
            co_await MuxServer::write(connection, c.frames);
          }
        }(*out, server_, c, a, b));
    EXPECT_EQ(read_error(*a), c.expected);
    EXPECT_EQ(read_error(*b), c.expected);
    // The next flow does not go to the broken connection.
    const int before = server_.accepted();
    test::run_void(io_, [](Outbound& out, MuxServer& server) -> asio::awaitable<void> {
      const Destination to = tcp_to("10.0.0.3", 80);
      auto next = co_await out.connect(to);
      auto connection = co_await server.accept();
      const auto frame = co_await MuxServer::read_frame(connection);
      EXPECT_EQ(frame.header.session, 1);
      co_await MuxServer::send(connection, 1, mux::Status::keep, "fine");
      const std::string fine = co_await test::read_exactly(*next, 4);
      EXPECT_EQ(fine, "fine");
    }(*out, server_));
    EXPECT_EQ(server_.accepted(), before + 1);
  }
}

TEST_F(MuxOutboundTest, AServerErrorEndsOnlyItsFlowAndUdpFlowsShareTheConnection) {
  auto out = outbound(8);
  test::run_void(io_, [](Outbound& out, MuxServer& server) -> asio::awaitable<void> {
    const Destination web = tcp_to("10.0.0.1", 80);
    const Destination elsewhere = tcp_to("10.0.0.99", 53);
    auto stream = co_await out.connect(web);
    const Destination dns{asio::ip::make_address("10.0.0.53"), 53, Network::udp};
    auto path = co_await out.open_udp(dns);
    auto connection = co_await server.accept();
    co_await MuxServer::read_frame(connection);
    auto frame = co_await MuxServer::read_frame(connection);
    EXPECT_EQ(frame.header.session, 2);
    EXPECT_EQ(frame.header.address, dns);

    // Each datagram is a frame of its own; one to another end is dropped.
    co_await path->send(elsewhere, bytes_of("elsewhere"));
    co_await path->send(dns, bytes_of("query one"));
    co_await path->send(dns, bytes_of("query two"));
    const auto one = co_await MuxServer::read_frame(connection);
    const auto two = co_await MuxServer::read_frame(connection);
    EXPECT_EQ(one.data, "query one");
    EXPECT_EQ(two.data, "query two");
    co_await MuxServer::send(connection, 2, mux::Status::keep, "answer");
    const auto datagram = co_await path->receive();
    EXPECT_EQ(text_of(datagram.payload), "answer");
    EXPECT_EQ(datagram.peer.port, 53);

    co_await MuxServer::send(connection, 1, mux::Status::end, {}, mux::kOptionError);
    std::array<std::byte, 16> buffer{};
    try {
      co_await stream->read_some(buffer);
      ADD_FAILURE() << "read after the server's error";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), make_error_code(TransportError::proxy_rejected));
    }
    // The UDP flow on the same connection carries on.
    co_await MuxServer::send(connection, 2, mux::Status::keep, "again");
    const auto again = co_await path->receive();
    EXPECT_EQ(text_of(again.payload), "again");
  }(*out, server_));
}

// A flow whose reader lags holds the connection: once its inbox is full the connection's reader
// waits, so other flows on it wait too, and all of them go on once the lagging reader takes some.
// Nothing is lost or reordered on the way (the inbox spans several pooled blocks).
TEST_F(MuxOutboundTest, AFullInboxHoldsTheConnectionUntilItsReaderTakesSome) {
  auto out = outbound(2);
  test::run_void(io_, [](Outbound& out, MuxServer& server) -> asio::awaitable<void> {
    auto [a, b, connection] = co_await open_two_flows(out, server);

    // A little more than the 512 KiB the inbox holds, in frames of the size servers write.
    std::string for_a;
    for (int i = 0; for_a.size() < 520 * 1024; ++i) {
      const std::string piece(1600, static_cast<char>('a' + i % 26));
      co_await MuxServer::send(connection, 1, mux::Status::keep, piece);
      for_a += piece;
    }
    co_await MuxServer::send(connection, 2, mux::Status::keep, "for b");

    bool b_read = false;
    std::string got_b;
    asio::co_spawn(
        connection.socket.get_executor(),
        [](ByteStream& b, std::string& got, bool& done) -> asio::awaitable<void> {
          got = co_await test::read_exactly(b, 5);
          done = true;
        }(*b, got_b, b_read),
        asio::detached);
    asio::steady_timer pause(connection.socket.get_executor(), std::chrono::milliseconds(200));
    co_await pause.async_wait(asio::use_awaitable);
    EXPECT_FALSE(b_read) << "b's frame passed a full inbox";

    std::string got_a = co_await test::read_exactly(*a, 64 * 1024);
    for (int waited = 0; !b_read && waited < 500; ++waited) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(b_read);
    EXPECT_EQ(got_b, "for b");
    got_a += co_await test::read_exactly(*a, for_a.size() - got_a.size());
    EXPECT_TRUE(got_a == for_a) << "a's bytes arrived changed or out of order";
  }(*out, server_));
}

// How a flow's session ends, and what reads and writes then report.
enum class SessionEnd { server_end, server_error, closed_here };
struct SessionEndCase {
  const char* name;
  SessionEnd end;
  boost::system::error_code read_end;
  boost::system::error_code write_refusal;
};

// Opens flows a and b on one connection, ends a's session as the case says after one last piece
// of data, and checks what a's reads and writes report from then on.
asio::awaitable<void> end_a_session(Outbound& out, MuxServer& server, const SessionEndCase& c) {
  auto [a, b, connection] = co_await open_two_flows(out, server);

  // Data that came before the end is still read first.
  co_await MuxServer::send(connection, 1, mux::Status::keep, "last");
  if (c.end == SessionEnd::closed_here) {
    const std::string last = co_await test::read_exactly(*a, 4);
    EXPECT_EQ(last, "last");
    a->close();
    const auto end = co_await MuxServer::read_frame(connection);
    EXPECT_EQ(end.header.status, mux::Status::end);
  } else {
    const std::uint8_t option = c.end == SessionEnd::server_error ? mux::kOptionError : 0;
    co_await MuxServer::send(connection, 1, mux::Status::end, {}, option);
    std::array<std::byte, 16> buffer{};
    const auto data = co_await a->try_read_some(buffer);
    EXPECT_FALSE(data.error);
    EXPECT_EQ(text_of(std::span(buffer).first(data.bytes)), "last");
  }

  std::array<std::byte, 16> buffer{};
  const auto end = co_await a->try_read_some(buffer);
  EXPECT_EQ(end.bytes, 0u);
  EXPECT_EQ(end.error, c.read_end);
  const auto thrown = co_await read_some_throws(*a);
  EXPECT_EQ(thrown, c.read_end) << "read_some throws the same";
  const auto refusal = co_await a->try_write(bytes_of("more"));
  EXPECT_EQ(refusal, c.write_refusal);
  try {
    co_await a->write(bytes_of("more"));
    ADD_FAILURE() << "a write to an ended session";
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), c.write_refusal) << "write throws the same";
  }

  if (c.end == SessionEnd::server_end) {
    co_await a->shutdown_write();
    // The next frame on the connection is b's data: a's half close sent nothing.
    co_await b->write(bytes_of("b"));
    const auto next = co_await MuxServer::read_frame(connection);
    EXPECT_EQ(next.header.session, 2);
    EXPECT_EQ(next.data, "b");
  }
}

// The relay ends every flow through try_read_some and try_write: they report a session's end
// as the throwing read_some and write do, as codes. A half close after the server ended the
// session sends nothing (there is nobody left to tell) and does not fail.
TEST_F(MuxOutboundTest, ASessionsEndIsReportedAsACodeAndAsAnException) {
  const SessionEndCase cases[] = {
      {"the server's end", SessionEnd::server_end, asio::error::eof, asio::error::broken_pipe},
      {"the server's error", SessionEnd::server_error,
       make_error_code(TransportError::proxy_rejected),
       make_error_code(TransportError::proxy_rejected)},
      {"closed here", SessionEnd::closed_here, asio::error::operation_aborted,
       asio::error::operation_aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = outbound(8);
    test::run_void(io_, end_a_session(*out, server_, c));
  }
}

// An engine that stops closes its outbounds: a connection kept for later flows must end then,
// not at its idle close (15 s), or it keeps the engine's loop busy until that fires.
TEST_F(MuxOutboundTest, ClosingTheOutboundEndsItsIdleConnectionAtOnce) {
  auto out = outbound(8);
  test::run_void(io_, [](Outbound& out, MuxServer& server) -> asio::awaitable<void> {
    const Destination to = tcp_to("10.0.0.1", 80);
    auto flow = co_await out.connect(to);
    auto connection = co_await server.accept();
    co_await MuxServer::read_frame(connection);
    flow->close();
    const auto end = co_await MuxServer::read_frame(connection);
    EXPECT_EQ(end.header.status, mux::Status::end);

    out.close();
    // Well before the idle close the connection must have ended; past that the read is
    // cancelled and the check fails.
    asio::steady_timer limit(connection.socket.get_executor(), std::chrono::seconds(5));
    limit.async_wait([&connection](boost::system::error_code) { connection.socket.cancel(); });
    std::array<std::byte, 64> buffer{};
    boost::system::error_code error;
    co_await connection.socket.async_read_some(asio::buffer(buffer),
                                               asio::redirect_error(asio::use_awaitable, error));
    limit.cancel();
    EXPECT_EQ(error, asio::error::eof);
  }(*out, server_));
}

}  // namespace
}  // namespace zelmor::engine
