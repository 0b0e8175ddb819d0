// TLS client over the loopback: verification, host names, ALPN, deadlines and data both ways.
#include "transport/tcp_dialer.hpp"
#include "transport/tcp_stream.hpp"
#include "transport/tls_context.hpp"
#include "transport/tls_stream.hpp"
#include "transport/transport_error.hpp"
#include "transport_test_pki.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdlib>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;

TlsOptions tls_for(std::string name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  TlsOptions options;
  options.server_name = std::move(name);
  options.handshake_timeout = timeout;
  return options;
}

class TlsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = std::make_unique<TempDir>();
    pki_ = std::make_unique<TestPki>(directory_->path());
    // The product trusts the system's authorities; tests add theirs the standard way.
    ::setenv("SSL_CERT_FILE", pki_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    pki_.reset();
    directory_.reset();
  }

  // Serves TLS with `leaf` on a loopback port and echoes. ALPN "h2" is chosen when offered.
  // Called again, it swaps the certificate of the running server.
  void serve(const TestPki::Leaf& leaf) {
    server_context_.use_certificate_chain_file(leaf.certificate_file.string());
    server_context_.use_private_key_file(leaf.key_file.string(), ssl::context::pem);
    if (serving_) return;
    serving_ = true;
    SSL_CTX_set_alpn_select_cb(
        server_context_.native_handle(),
        [](SSL*, const unsigned char** out, unsigned char* out_size, const unsigned char* in,
           unsigned in_size, void*) {
          for (unsigned i = 0; i < in_size; i += in[i] + 1u) {
            if (in[i] == 2 && in[i + 1] == 'h' && in[i + 2] == '2') {
              *out = in + i + 1;
              *out_size = 2;
              return SSL_TLSEXT_ERR_OK;
            }
          }
          return SSL_TLSEXT_ERR_NOACK;
        },
        nullptr);
    asio::co_spawn(io_, accept_loop(), [](std::exception_ptr) {});
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_,
                     echo_session(ssl::stream<tcp::socket>(std::move(socket), server_context_)),
                     [](std::exception_ptr) {});
    }
  }

  // Echoes; a read of just "update" first has OpenSSL change the server's keys and ask the
  // client to change its own, a read of just "bye" closes with close_notify instead, and
  // "raw " followed by bytes sends those bytes outside TLS.
  static asio::awaitable<void> echo_session(ssl::stream<tcp::socket> stream) {
    co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
    std::array<char, 4096> buffer{};
    for (;;) {
      const auto count = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      const std::string_view text(buffer.data(), count);
      if (text == "bye") {
        boost::system::error_code error;
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, error));
        server_shutdown_ = error ? error.message() : "clean";
        co_return;
      }
      if (text.starts_with("raw ")) {
        // Bytes past OpenSSL, straight onto the connection, as a hostile server would send.
        const std::string raw(text.substr(4));
        co_await asio::async_write(stream.next_layer(), asio::buffer(raw), asio::use_awaitable);
        continue;
      }
      if (text == "update") SSL_key_update(stream.native_handle(), SSL_KEY_UPDATE_REQUESTED);
      co_await asio::async_write(stream, asio::buffer(buffer.data(), count), asio::use_awaitable);
    }
  }
  static inline std::string server_shutdown_;

  asio::awaitable<std::unique_ptr<TlsStream>> connect(TlsOptions options) {
    const DialOptions dial_options;
    auto socket = co_await dial_tcp("127.0.0.1", port(), dial_options);
    co_return co_await TlsStream::connect(std::make_unique<TcpStream>(std::move(socket)),
                                          client_context_, options);
  }

  // The error code a connection attempt ends with.
  boost::system::error_code connect_error(TlsOptions options) {
    try {
      run_task(io_, connect(std::move(options)));
    } catch (const boost::system::system_error& error) {
      return error.code();
    }
    return {};
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  bool serving_ = false;
  static inline std::unique_ptr<TempDir> directory_;
  static inline std::unique_ptr<TestPki> pki_;
  asio::io_context io_;
  tcp::acceptor acceptor_ = loopback_acceptor(io_);
  ssl::context server_context_{ssl::context::tls_server};
  TlsContext client_context_;
};

TEST_F(TlsStreamTest, CarriesDataBothWaysAndNegotiatesAlpn) {
  serve(pki_->issue("localhost", "good"));
  // Larger than one TLS record, so the record loop is exercised.
  std::string message(70000, 'z');
  message[12345] = 'q';
  std::string echoed;
  std::string alpn;
  bool taken_over = false;
  TlsOptions options;
  options.server_name = "localhost";
  options.alpn = {"h2", "http/1.1"};
  run_void(io_, [&]() -> asio::awaitable<void> {
    auto stream = co_await connect(options);
    co_await stream->write(bytes_of(message));
    echoed = co_await read_exactly(*stream, message.size());
    alpn = stream->negotiated_alpn();
    taken_over = stream->records_taken_over();
  }());
  EXPECT_TRUE(echoed == message);
  EXPECT_EQ(alpn, "h2");
  // TLS 1.3: once data has come back, the stream seals and opens the records itself.
  EXPECT_TRUE(taken_over);
}

TEST_F(TlsStreamTest, RecordsTakenOverFollowKeyUpdatesSmallReadsAndCloseNotify) {
  serve(pki_->issue("localhost", "records"));
  server_shutdown_.clear();
  std::string message(50000, 'k');
  for (std::size_t i = 0; i < message.size(); i += 1000)
    message[i] = static_cast<char>('a' + i % 26);
  std::vector<std::string> echoed;
  std::string small_reads;
  bool ended = false;
  run_void(io_, [&]() -> asio::awaitable<void> {
    auto stream = co_await connect(tls_for("localhost"));
    co_await stream->write(bytes_of("ping"));
    echoed.push_back(co_await read_exactly(*stream, 4));
    EXPECT_TRUE(stream->records_taken_over());
    // Twice: the server changes its keys and asks for the client's to change; what follows
    // both ways must be under the new keys, each starting its sequence again.
    for (int round = 0; round < 2; ++round) {
      co_await stream->write(bytes_of("update"));
      echoed.push_back(co_await read_exactly(*stream, 6));
      co_await stream->write(bytes_of(message));
      echoed.push_back(co_await read_exactly(*stream, message.size()));
    }
    // Reads smaller than a record take its content a piece at a time.
    co_await stream->write(bytes_of(message));
    std::array<std::byte, 700> piece;
    while (small_reads.size() < message.size()) {
      const std::size_t count = co_await stream->read_some(piece);
      small_reads.append(reinterpret_cast<const char*>(piece.data()), count);
    }
    // The server's close_notify ends the stream; the client's answers it.
    co_await stream->write(bytes_of("bye"));
    try {
      co_await stream->read_some(piece);
    } catch (const boost::system::system_error& error) {
      ended = error.code() == asio::error::eof;
    }
    co_await stream->shutdown_write();
    // The server's shutdown completes once the client's close_notify has reached it.
    for (int look = 0; look < 500 && server_shutdown_.empty(); ++look) {
      asio::steady_timer pause(io_, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }());
  EXPECT_EQ(echoed, (std::vector<std::string>{"ping", "update", message, "update", message}));
  EXPECT_TRUE(small_reads == message);
  EXPECT_TRUE(ended);
  EXPECT_EQ(server_shutdown_, "clean");
}

TEST_F(TlsStreamTest, RecordsTakenOverRefuseWhatIsNotAProtectedRecordOfThisConnection) {
  serve(pki_->issue("localhost", "hostile"));
  using namespace std::string_literals;
  const struct {
    const char* label;
    std::string raw;
  } cases[] = {
      {"a handshake record in the clear", "\x16\x03\x03\x00\x04\x01\x02\x03\x04"s},
      {"a header announcing more than a record holds", "\x17\x03\x03\x41\x01"s},
      {"a record under no key of this connection", "\x17\x03\x03\x00\x20"s + std::string(32, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    boost::system::error_code error;
    run_void(io_, [&]() -> asio::awaitable<void> {
      auto stream = co_await connect(tls_for("localhost"));
      co_await stream->write(bytes_of("ping"));
      co_await read_exactly(*stream, 4);
      EXPECT_TRUE(stream->records_taken_over());
      co_await stream->write(bytes_of("raw " + c.raw));
      std::array<std::byte, 1024> buffer;
      try {
        co_await stream->read_some(buffer);
      } catch (const boost::system::system_error& failure) {
        error = failure.code();
      }
    }());
    EXPECT_EQ(error, make_error_code(TransportError::bad_response));
  }
}

TEST_F(TlsStreamTest, AConnectionThatOnlySendsTakesTheRecordsOverAsWell) {
  serve(pki_->issue("localhost", "upload"));
  // 160 KiB written before anything is read: the records are taken over during the writes,
  // and the server's tickets, not yet read by OpenSSL then, are passed over later.
  std::string upload(160 * 1024, 'u');
  for (std::size_t i = 0; i < upload.size(); i += 4096) upload[i] = static_cast<char>('0' + i % 10);
  bool taken_over_before_reading = false;
  std::string echoed;
  run_void(io_, [&]() -> asio::awaitable<void> {
    auto stream = co_await connect(tls_for("localhost"));
    co_await stream->write(bytes_of(upload));
    taken_over_before_reading = stream->records_taken_over();
    echoed = co_await read_exactly(*stream, upload.size());
  }());
  EXPECT_TRUE(taken_over_before_reading);
  EXPECT_TRUE(echoed == upload);
}

TEST_F(TlsStreamTest, ALaterConnectionResumesASessionGivenForTheSameNameAndProtocols) {
  serve(pki_->issue("localhost", "resumed"));
  // The server's tickets arrive after the handshake and are taken in while data is read; the
  // next connection for the same name and protocols resumes one, other protocols do not.
  std::vector<bool> resumed;
  std::vector<std::string> echoed;
  run_void(io_, [&]() -> asio::awaitable<void> {
    std::vector<TlsOptions> connections(3, tls_for("localhost"));
    connections[2].alpn = {"h2"};
    const std::string ping = "ping";
    for (const TlsOptions& options : connections) {
      auto stream = co_await connect(options);
      resumed.push_back(stream->resumed());
      co_await stream->write(bytes_of(ping));
      echoed.push_back(co_await read_exactly(*stream, 4));
      // OpenSSL read the tickets before the echo, then the stream took the records over.
      EXPECT_TRUE(stream->records_taken_over());
    }
  }());
  EXPECT_EQ(resumed, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(echoed, (std::vector<std::string>{"ping", "ping", "ping"}));
}

TEST_F(TlsStreamTest, AQuietConnectionWaitsForDataWithoutHoldingABuffer) {
  serve(pki_->issue("localhost", "quiet"));
  const std::string ping = "ping";
  std::size_t lent_while_quiet = 0;
  std::string echoed;
  run_void(io_, [&]() -> asio::awaitable<void> {
    auto stream = co_await connect(tls_for("localhost"));
    co_await stream->write(bytes_of(ping));
    co_await read_exactly(*stream, ping.size());
    // Nothing comes until the next ping: meanwhile neither direction holds a network block.
    auto quiet_then_ping = [&]() -> asio::awaitable<void> {
      asio::steady_timer pause(io_, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      lent_while_quiet = PooledBuffer::lent();
      co_await stream->write(bytes_of(ping));
    };
    co_await (stream->wait_readable() && quiet_then_ping());
    echoed = co_await read_exactly(*stream, ping.size());
  }());
  EXPECT_EQ(lent_while_quiet, 0u);
  EXPECT_EQ(echoed, ping);
}

TEST_F(TlsStreamTest, OneReadTakesEveryRecordAlreadyReceived) {
  serve(pki_->issue("localhost", "good"));
  // The echo server answers in records of at most 4 KiB; once all of them are here, a single
  // read hands on many at once instead of one record per wake-up.
  const std::string message(48 * 1024, 'r');
  std::size_t first_read = 0;
  std::string rest;
  run_void(io_, [&]() -> asio::awaitable<void> {
    auto stream = co_await connect(tls_for("localhost"));
    co_await stream->write(bytes_of(message));
    asio::steady_timer pause(io_, std::chrono::milliseconds(300));
    co_await pause.async_wait(asio::use_awaitable);
    std::vector<std::byte> buffer(64 * 1024);
    first_read = co_await stream->read_some(buffer);
    rest = co_await read_exactly(*stream, message.size() - first_read);
  }());
  EXPECT_GT(first_read, 16u * 1024u);
  EXPECT_EQ(first_read + rest.size(), message.size());
}

TEST_F(TlsStreamTest, VerifiesAnAddressLiteralAgainstTheCertificateAddress) {
  serve(pki_->issue("127.0.0.1", "address"));
  EXPECT_FALSE(connect_error(tls_for("127.0.0.1")));
}

TEST_F(TlsStreamTest, RefusesCertificatesThatDoNotProveTheServer) {
  struct Case {
    const char* label;
    bool self_signed;
    const char* certificate_name;
    const char* requested_name;
  };
  const Case cases[] = {
      {"other host name", false, "other.example", "localhost"},
      {"unknown authority", true, "localhost", "localhost"},
      {"partial wildcard", false, "*.example", "localhost"},
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto stem = "refused" + std::to_string(file++);
    serve(c.self_signed ? pki_->self_signed(c.certificate_name, stem)
                        : pki_->issue(c.certificate_name, stem));
    EXPECT_EQ(connect_error(tls_for(c.requested_name)),
              make_error_code(TransportError::certificate_rejected));
  }
}

TEST_F(TlsStreamTest, HandshakeWithASilentServerTimesOut) {
  // The listener accepts at the kernel level but never answers the ClientHello.
  const auto error = connect_error(tls_for("localhost", std::chrono::milliseconds(200)));
  EXPECT_EQ(error, make_error_code(TransportError::timed_out));
}

TEST_F(TlsStreamTest, ServerThatHangsUpDuringHandshakeFailsTheHandshake) {
  asio::co_spawn(
      io_,
      // Spawned coroutines take what they use as parameters: a lambda's captures would dangle.
      [](tcp::acceptor& acceptor) -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        std::array<char, 16> buffer{};
        co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        socket.close();
      }(acceptor_),
      [](std::exception_ptr) {});
  EXPECT_EQ(connect_error(tls_for("localhost")),
            make_error_code(TransportError::tls_handshake_failed));
}

TEST_F(TlsStreamTest, EmptyServerNameIsRefusedBeforeAnyHandshake) {
  EXPECT_EQ(connect_error(tls_for("")), make_error_code(TransportError::invalid_settings));
}

}  // namespace
}  // namespace zelmor::engine
