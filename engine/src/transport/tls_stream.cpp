#include "transport/tls_stream.hpp"

#include "transport/deadline.hpp"
#include "transport/transport_error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// The most one SSL_write takes: a TLS record's plaintext limit.
constexpr std::size_t kRecord = 16 * 1024;
// Network reads and writes move several records at once: bulk transfers then take a quarter
// of the system calls and wake-ups, and a relay writes whole 64 KiB pieces onwards.
constexpr std::size_t kChunk = 64 * 1024;

std::string openssl_errors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof(line));
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? std::string("no detail") : text;
}

bool is_address_literal(const std::string& name) {
  boost::system::error_code error;
  asio::ip::make_address(name, error);
  return !error;
}

}  // namespace

TlsStream::TlsStream(Key, std::unique_ptr<ByteStream> lower, SSL* ssl)
    : lower_(std::move(lower)),
      ssl_(ssl),
      network_in_(BIO_new(BIO_s_mem())),
      network_out_(BIO_new(BIO_s_mem())),
      write_lock_(lower_->get_executor()),
      // Left uninitialised: a quiet connection then never touches most of their pages.
      in_buffer_(std::make_unique_for_overwrite<std::byte[]>(kChunk)),
      out_buffer_(std::make_unique_for_overwrite<std::byte[]>(kChunk)) {
  if (network_in_ == nullptr || network_out_ == nullptr) {
    BIO_free(network_in_);
    BIO_free(network_out_);
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  // An empty memory BIO reports "retry" instead of end of file, which is what lets SSL_read
  // ask for more input.
  BIO_set_mem_eof_return(network_in_, -1);
  SSL_set_bio(ssl_, network_in_, network_out_);
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
}

asio::awaitable<std::unique_ptr<TlsStream>> TlsStream::connect(std::unique_ptr<ByteStream> lower,
                                                               const TlsContext& context,
                                                               const TlsOptions& options) {
  SSL* ssl = SSL_new(context.native());
  if (ssl == nullptr) fail(TransportError::tls_handshake_failed, "cannot create TLS session");
  auto stream = std::make_unique<TlsStream>(Key{}, std::move(lower), ssl);
  co_await stream->handshake(options);
  co_return stream;
}

asio::awaitable<void> TlsStream::handshake(const TlsOptions& options) {
  const std::string& name = options.server_name;
  if (name.empty()) fail(TransportError::invalid_settings, "TLS needs a server name");
  if (is_address_literal(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str()) != 1) {
      fail(TransportError::invalid_settings, "invalid server address " + name);
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1 ||
        SSL_set1_host(ssl_, name.c_str()) != 1) {
      fail(TransportError::invalid_settings, "invalid server name " + name);
    }
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  if (!options.alpn.empty()) {
    std::vector<unsigned char> wire;
    for (const auto& protocol : options.alpn) {
      if (protocol.empty() || protocol.size() > 255) continue;
      wire.push_back(static_cast<unsigned char>(protocol.size()));
      wire.insert(wire.end(), protocol.begin(), protocol.end());
    }
    if (!wire.empty() &&
        SSL_set_alpn_protos(ssl_, wire.data(), static_cast<unsigned>(wire.size())) != 0) {
      fail(TransportError::invalid_settings, "invalid ALPN list");
    }
  }

  Deadline deadline(lower_->get_executor(), options.handshake_timeout, [this] { lower_->close(); });
  try {
    for (;;) {
      ERR_clear_error();
      const int result = SSL_do_handshake(ssl_);
      const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
      co_await flush();
      if (result == 1) break;
      if (error == SSL_ERROR_WANT_READ) {
        if (!co_await fill()) {
          fail(TransportError::tls_handshake_failed, "connection closed during TLS handshake");
        }
        continue;
      }
      const long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        fail(TransportError::certificate_rejected,
             std::string("certificate of ") + name + ": " + X509_verify_cert_error_string(verify));
      }
      fail(TransportError::tls_handshake_failed, openssl_errors());
    }
  } catch (const boost::system::system_error& error) {
    if (deadline.expired()) fail(TransportError::timed_out, "TLS handshake with " + name);
    if (error.code().category() == transport_category()) throw;
    // A reset or an early end below is still a failed handshake for the caller.
    fail(TransportError::tls_handshake_failed,
         "TLS handshake with " + name + ": " + error.code().message());
  }
}

asio::awaitable<void> TlsStream::flush() {
  if (BIO_ctrl_pending(network_out_) == 0) co_return;
  auto guard = co_await write_lock_.lock();
  for (;;) {
    const int count = BIO_read(network_out_, out_buffer_.get(), static_cast<int>(kChunk));
    if (count <= 0) break;
    co_await lower_->write(
        std::span<const std::byte>(out_buffer_.get(), static_cast<std::size_t>(count)));
  }
}

asio::awaitable<bool> TlsStream::fill() {
  if (lower_ended_) co_return false;
  std::size_t count = 0;
  try {
    count = co_await lower_->read_some(std::span(in_buffer_.get(), kChunk));
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::eof) throw;
    lower_ended_ = true;
    co_return false;
  }
  BIO_write(network_in_, in_buffer_.get(), static_cast<int>(count));
  co_return true;
}

asio::awaitable<std::size_t> TlsStream::read_some(std::span<std::byte> buffer) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    ERR_clear_error();
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int result = SSL_read(ssl_, buffer.data(), size);
    if (result > 0) {
      if (single_records_) co_return static_cast<std::size_t>(result);
      co_return static_cast<std::size_t>(result) +
          read_buffered(buffer.subspan(static_cast<std::size_t>(result)));
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_ZERO_RETURN) throw boost::system::system_error(asio::error::eof);
    if (error != SSL_ERROR_WANT_READ) {
      fail(TransportError::bad_response, "TLS record: " + openssl_errors());
    }
    // Post-handshake messages (a key update answer) may be waiting to go out.
    co_await flush();
    // A peer that closes TCP without close_notify ends the stream as well; servers commonly do.
    if (!co_await fill()) throw boost::system::system_error(asio::error::eof);
  }
}

std::size_t TlsStream::read_buffered(std::span<std::byte> buffer) {
  // Only records already received are taken: an incomplete one ends the loop without waiting,
  // and any error is left for the next read_some to meet.
  std::size_t total = 0;
  while (total < buffer.size()) {
    ERR_clear_error();
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size() - total, 1 << 30));
    const int result = SSL_read(ssl_, buffer.data() + total, size);
    if (result <= 0) break;
    total += static_cast<std::size_t>(result);
  }
  ERR_clear_error();
  return total;
}

asio::awaitable<void> TlsStream::write(std::span<const std::byte> data) {
  // Records are sealed into the memory BIO for up to one network chunk, then sent in one go.
  while (!data.empty()) {
    std::size_t sealed = 0;
    while (!data.empty() && sealed < kChunk) {
      ERR_clear_error();
      const std::size_t piece = std::min(data.size(), kRecord);
      const int result = SSL_write(ssl_, data.data(), static_cast<int>(piece));
      if (result <= 0) fail(TransportError::bad_response, "TLS write: " + openssl_errors());
      data = data.subspan(static_cast<std::size_t>(result));
      sealed += static_cast<std::size_t>(result);
    }
    co_await flush();
  }
}

asio::awaitable<void> TlsStream::shutdown_write() {
  ERR_clear_error();
  SSL_shutdown(ssl_);
  co_await flush();
  co_await lower_->shutdown_write();
}

std::vector<std::byte> TlsStream::take_buffered() {
  std::vector<std::byte> out;
  // Plaintext OpenSSL has opened but not handed out yet.
  while (SSL_pending(ssl_) > 0) {
    std::array<std::byte, 4096> chunk;
    ERR_clear_error();
    const int count = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
    if (count <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + count);
  }
  ERR_clear_error();
  // Records are read from the memory BIO one at a time, so what it still holds was never
  // looked at: the raw bytes that followed the last record.
  std::array<std::byte, 16 * 1024> chunk;
  for (;;) {
    const int count = BIO_read(network_in_, chunk.data(), static_cast<int>(chunk.size()));
    if (count <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + count);
  }
  return out;
}

std::string TlsStream::negotiated_alpn() const {
  const unsigned char* data = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(ssl_, &data, &size);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace zelmor::engine
