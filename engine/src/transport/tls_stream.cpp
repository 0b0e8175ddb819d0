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
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// The most one SSL_write takes: a TLS record's plaintext limit.
constexpr std::size_t kRecord = 16 * 1024;
// A record's header, padding and tag beyond its plaintext, with room to spare (TLS 1.3 and
// AES-GCM under TLS 1.2 add 22 and 29 bytes).
constexpr std::size_t kRecordSlack = 256;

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

// SSL_get_error needs an empty error queue before the call it explains. The queue is nearly
// always empty, and looking costs far less than clearing, which shows on every record.
void clear_errors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

BIO_METHOD* make_records_method(int (*read)(BIO*, char*, std::size_t, std::size_t*),
                                int (*write)(BIO*, const char*, std::size_t, std::size_t*),
                                long (*ctrl)(BIO*, int, long, void*)) {
  BIO_METHOD* method =
      BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zelmor TLS records");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_read_ex(method, read) != 1 || BIO_meth_set_write_ex(method, write) != 1 ||
      BIO_meth_set_ctrl(method, ctrl) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

}  // namespace

int TlsStream::bio_read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const std::size_t available = self->in_end_ - self->in_begin_;
  if (available == 0) {
    // Not an end of file: fill() reads more from below and OpenSSL asks again.
    BIO_set_retry_read(bio);
    *read = 0;
    return 0;
  }
  const std::size_t count = std::min(size, available);
  std::memcpy(data, self->in_.data() + self->in_begin_, count);
  self->in_begin_ += count;
  *read = count;
  return 1;
}

int TlsStream::bio_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *written = 0;
  if (!self->out_) {
    try {
      self->out_ = PooledBuffer::take();
    } catch (const std::bad_alloc&) {
      return 0;  // OpenSSL reports the failed write; nothing may be thrown through it
    }
  }
  const std::size_t room = PooledBuffer::kSize - self->out_size_;
  if (room == 0) {
    // Full: the caller flushes and OpenSSL writes the rest of its record on the retry.
    BIO_set_retry_write(bio);
    return 0;
  }
  const std::size_t count = std::min(size, room);
  std::memcpy(self->out_.data() + self->out_size_, data, count);
  self->out_size_ += count;
  *written = count;
  return 1;
}

long TlsStream::bio_ctrl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  const auto* self = static_cast<const TlsStream*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // flush() sends what was written once OpenSSL returns
    case BIO_CTRL_PENDING:
      return static_cast<long>(self->in_end_ - self->in_begin_);
    case BIO_CTRL_WPENDING:
      return static_cast<long>(self->out_size_);
    default:
      return 0;
  }
}

TlsStream::TlsStream(Key, std::unique_ptr<ByteStream> lower, SSL* ssl)
    : lower_(std::move(lower)), ssl_(ssl), write_lock_(lower_->get_executor()) {
  static BIO_METHOD* const method = make_records_method(bio_read, bio_write, bio_ctrl);
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio == nullptr) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);  // one BIO both ways: the session owns its one reference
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
  // OpenSSL's record buffers (about 34 KB) are given back when the connection goes quiet
  // (see release_record_buffers), not after every record as SSL_MODE_RELEASE_BUFFERS would:
  // a tunnel holds a connection per flow, most of them quiet, while a busy one would pay an
  // allocation and a free per 16 KiB record.
  auto stream = std::make_unique<TlsStream>(Key{}, std::move(lower), ssl);
  // Resumed sessions must match everything the handshake would have settled.
  stream->session_slot_.key = options.server_name;
  for (const auto& protocol : options.alpn) stream->session_slot_.key += "\n" + protocol;
  context.resume(ssl, stream->session_slot_);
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
      if (error == SSL_ERROR_WANT_WRITE) continue;  // the flush made room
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
  if (out_size_ == 0) co_return;
  auto guard = co_await write_lock_.lock();
  while (out_size_ > 0) {
    // Records sealed while this write is under way (the reader answering a key update) stay
    // behind it and go out in the next round.
    const std::size_t count = out_size_;
    co_await lower_->write(std::span<const std::byte>(out_.data(), count));
    std::memmove(out_.data(), out_.data() + count, out_size_ - count);
    out_size_ -= count;
  }
  out_.release();
}

asio::awaitable<bool> TlsStream::fill() {
  if (lower_ended_) co_return false;
  if (in_begin_ == in_end_) {
    in_begin_ = in_end_ = 0;
    if (in_drained_) {
      // Nothing is waiting below: the block goes back while the peer is quiet.
      in_.release();
      release_record_buffers();
      co_await lower_->wait_readable();
    }
    if (!in_) in_ = PooledBuffer::take();
  } else if (in_end_ == PooledBuffer::kSize) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  const auto space = in_.span().subspan(in_end_);
  std::size_t count = 0;
  try {
    count = co_await lower_->read_some(space);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::eof) throw;
    lower_ended_ = true;
    co_return false;
  }
  in_end_ += count;
  in_drained_ = count < space.size();
  co_return true;
}

void TlsStream::release_record_buffers() {
  // Refused (harmlessly) while a record is half read or half written.
  SSL_free_buffers(ssl_);
}

asio::awaitable<void> TlsStream::wait_readable() {
  if (lower_ended_ || in_begin_ < in_end_ || SSL_has_pending(ssl_) == 1) co_return;
  in_begin_ = in_end_ = 0;
  in_.release();
  release_record_buffers();
  co_await lower_->wait_readable();
}

asio::awaitable<std::size_t> TlsStream::read_some(std::span<std::byte> buffer) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    clear_errors();
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int result = SSL_read(ssl_, buffer.data(), size);
    if (result > 0) {
      if (single_records_) co_return static_cast<std::size_t>(result);
      co_return static_cast<std::size_t>(result) +
          read_buffered(buffer.subspan(static_cast<std::size_t>(result)));
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_ZERO_RETURN) throw boost::system::system_error(asio::error::eof);
    if (error == SSL_ERROR_WANT_WRITE) {
      co_await flush();
      continue;
    }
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
  // and any error is left for the next read_some to meet. OpenSSL's error queue is empty on the
  // way in (the read before succeeded), a successful read adds nothing to it and the loop asks
  // SSL_get_error nothing, so one look at the end keeps it empty. The loop turns once per
  // record, and servers that write small records send thousands a second: a look per turn
  // was about 1.6 % of the bridge's instructions on a download.
  std::size_t total = 0;
  while (total < buffer.size()) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size() - total, 1 << 30));
    const int result = SSL_read(ssl_, buffer.data() + total, size);
    if (result <= 0) break;
    total += static_cast<std::size_t>(result);
  }
  clear_errors();
  return total;
}

asio::awaitable<void> TlsStream::write(std::span<const std::byte> data) {
  // Full-size records are sealed straight into the network block, which goes below once the
  // next record might not fit: a 64 KiB piece leaves as one write.
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), kRecord);
    if (out_size_ + piece + kRecordSlack > PooledBuffer::kSize) co_await flush();
    clear_errors();
    const int result = SSL_write(ssl_, data.data(), static_cast<int>(piece));
    if (result > 0) {
      data = data.subspan(static_cast<std::size_t>(result));
      continue;
    }
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_WRITE) {
      fail(TransportError::bad_response, "TLS write: " + openssl_errors());
    }
    co_await flush();  // the retry with the same piece writes the rest of its record
  }
  co_await flush();
  release_record_buffers();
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
  // Records are taken from the network block one at a time, so what it still holds was never
  // looked at: the raw bytes that followed the last record.
  out.insert(out.end(), in_.data() + in_begin_, in_.data() + in_end_);
  in_begin_ = in_end_ = 0;
  in_.release();
  return out;
}

std::string TlsStream::negotiated_alpn() const {
  const unsigned char* data = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(ssl_, &data, &size);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

bool TlsStream::resumed() const {
  return SSL_session_reused(ssl_) == 1;
}

}  // namespace zelmor::engine
