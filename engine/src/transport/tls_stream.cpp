#include "transport/tls_stream.hpp"

#include "transport/deadline.hpp"
#include "transport/transport_error.hpp"

#include <openssl/crypto.h>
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

// A record's header, padding and tag beyond its plaintext, with room to spare (TLS 1.3 and
// AES-GCM under TLS 1.2 add 22 and 29 bytes).
constexpr std::size_t kRecordSlack = 256;
// Records a connection writes before it takes the records over without having read data.
// Not at once: the server's session tickets come a round trip after the handshake, and
// OpenSSL must read them for the next connection to resume.
constexpr std::uint64_t kWritesBeforeTakeOver = 8;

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
  const auto held = self->in_.bytes();
  if (held.empty()) {
    // Not an end of file: fill() reads more from below and OpenSSL asks again.
    BIO_set_retry_read(bio);
    *read = 0;
    return 0;
  }
  const std::size_t count = std::min(size, held.size());
  std::memcpy(data, held.data(), count);
  self->in_.consume(count);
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
      return static_cast<long>(self->in_.bytes().size());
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
  SSL_set_msg_callback(ssl_, &TlsStream::on_record);
  SSL_set_msg_callback_arg(ssl_, this);
}

TlsStream::~TlsStream() {
  wipe_secrets();  // a handshake that failed half way leaves them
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
  TlsContext::capture_secrets(ssl, stream->secrets_);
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
      if (result == 1) {
        const unsigned char* alpn = nullptr;
        unsigned int alpn_size = 0;
        SSL_get0_alpn_selected(ssl_, &alpn, &alpn_size);
        if (alpn != nullptr) alpn_.assign(reinterpret_cast<const char*>(alpn), alpn_size);
        resumed_ = SSL_session_reused(ssl_) == 1;
        // OpenSSL reads no further than the server's Finished: every record it reads or
        // writes from here on is under the application traffic secrets.
        counting_records_ = true;
        if (SSL_version(ssl_) != TLS1_3_VERSION) stop_counting();
        break;
      }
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
  // While the peer is quiet OpenSSL's record buffers go back with the network block.
  if (in_.fill_waits()) release_record_buffers();
  co_return co_await in_.fill(*lower_);
}

void TlsStream::release_record_buffers() {
  // Refused (harmlessly) while a record is half read or half written; once the records are
  // taken over there is no OpenSSL session left.
  if (ssl_ == nullptr) return;
  SSL_free_buffers(ssl_);
}

void TlsStream::read_records_singly() {
  // Records handed on one at a time stay OpenSSL's (the raw hand-over after them needs no
  // speed), so the counting ends here.
  single_records_ = true;
  stop_counting();
}

void TlsStream::on_record(int write, int /*version*/, int content_type, const void* data,
                          std::size_t size, SSL* /*ssl*/, void* stream) {
  auto* self = static_cast<TlsStream*>(stream);
  if (content_type == SSL3_RT_HEADER) {
    if (self->counting_records_) ++(write != 0 ? self->records_written_ : self->records_read_);
  } else if (content_type == SSL3_RT_HANDSHAKE && size > 0 &&
             *static_cast<const unsigned char*>(data) == SSL3_MT_KEY_UPDATE) {
    // The secrets captured at the handshake no longer hold.
    self->key_update_seen_ = true;
  }
}

void TlsStream::stop_counting() {
  counting_records_ = false;
  if (ssl_ != nullptr) SSL_set_msg_callback(ssl_, nullptr);
  wipe_secrets();
}

void TlsStream::wipe_secrets() {
  OPENSSL_cleanse(secrets_.client.data(), secrets_.client.size());
  OPENSSL_cleanse(secrets_.server.data(), secrets_.server.size());
  secrets_ = {};
}

void TlsStream::take_over_records() {
  if (!counting_records_) return;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  const tls13::CipherSuite* suite =
      cipher == nullptr ? nullptr : tls13::cipher_suite(SSL_CIPHER_get_protocol_id(cipher));
  if (suite == nullptr || key_update_seen_ || single_records_ ||
      secrets_.client.size() != suite->hash_length ||
      secrets_.server.size() != suite->hash_length) {
    stop_counting();
    return;
  }
  // A record half read or half written inside OpenSSL: the next read tries again.
  if (SSL_has_pending(ssl_) == 1 || write_retry_pending_) return;
  read_cipher_ = std::make_unique<tls13::RecordCipher>(*suite, secrets_.server, records_read_);
  write_cipher_ = std::make_unique<tls13::RecordCipher>(*suite, secrets_.client, records_written_);
  stop_counting();
  // OpenSSL has nothing left to do here: its record ciphers, buffers and the server's
  // certificates go. Marked as shut down, so that freeing it does not spoil the session kept
  // for resumption.
  SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(ssl_);
  ssl_ = nullptr;
}

bool TlsStream::whole_record_buffered() const {
  return tls13::starts_with_whole_record(in_.bytes());
}

asio::awaitable<void> TlsStream::wait_readable() {
  if (in_.ended() || peer_closed_ || !in_.empty() || !plain_.empty() ||
      (!read_cipher_ && SSL_has_pending(ssl_) == 1)) {
    co_return;
  }
  release_record_buffers();
  co_await in_.wait_readable(*lower_);
}

asio::awaitable<std::size_t> TlsStream::read_some(std::span<std::byte> buffer) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    // Checked on every turn: a write may take the records over while this read waits.
    if (read_cipher_) co_return co_await read_records(buffer);
    clear_errors();
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int result = SSL_read(ssl_, buffer.data(), size);
    if (result > 0) {
      std::size_t count = static_cast<std::size_t>(result);
      if (!single_records_) count += read_buffered(buffer.subspan(count));
      take_over_records();
      co_return count;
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
  // Only whole records already received are taken, so OpenSSL is not left holding part of
  // one, and any error is left for the next read_some to meet. OpenSSL's error queue is empty
  // on the way in (the read before succeeded), a successful read adds nothing to it and the
  // loop asks SSL_get_error nothing, so one look at the end keeps it empty.
  std::size_t total = 0;
  while (total < buffer.size() && whole_record_buffered()) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size() - total, 1 << 30));
    const int result = SSL_read(ssl_, buffer.data() + total, size);
    if (result <= 0) break;
    total += static_cast<std::size_t>(result);
  }
  clear_errors();
  return total;
}

asio::awaitable<std::size_t> TlsStream::read_records(std::span<std::byte> buffer) {
  for (;;) {
    if (!plain_.empty()) co_return plain_.take(in_.data(), buffer);
    const std::size_t count = open_records(buffer);
    if (answer_key_update_) co_await answer_key_update();
    if (count > 0) co_return count;
    if (!plain_.empty()) continue;
    if (peer_closed_) throw boost::system::system_error(asio::error::eof);
    // Records that came after a key update are opened under the new keys on the next turn.
    if (whole_record_buffered()) continue;
    // A peer that closes TCP without close_notify ends the stream as well; servers commonly do.
    if (!co_await fill()) throw boost::system::system_error(asio::error::eof);
  }
}

std::size_t TlsStream::open_records(std::span<std::byte> buffer) {
  using tls13::ContentType;
  std::size_t total = 0;
  while (!peer_closed_ && !answer_key_update_ && in_.bytes().size() >= tls13::kRecordHeader) {
    auto* const record = reinterpret_cast<std::uint8_t*>(in_.bytes().data());
    const std::size_t length = tls13::record_body_length(in_.bytes());
    if (record[0] != static_cast<std::uint8_t>(ContentType::application_data) || record[1] != 3) {
      fail(TransportError::bad_response, "TLS record of an unexpected type");
    }
    if (length > tls13::kMaxCiphertext) fail(TransportError::bad_response, "TLS record too long");
    if (in_.bytes().size() < tls13::kRecordHeader + length) break;
    // Opened straight into the reader's buffer when it fits, else in place in the network block.
    const std::size_t room = buffer.size() - total;
    const bool in_place = length > room + tls13::kRecordTag;
    if (in_place && total > 0) break;  // hand on what is opened; this record waits
    std::uint8_t* const body = record + tls13::kRecordHeader;
    std::uint8_t* const out =
        in_place ? body : reinterpret_cast<std::uint8_t*>(buffer.data() + total);
    const auto opened =
        read_cipher_->open(std::span(record, tls13::kRecordHeader), std::span(body, length), out);
    if (!opened) fail(TransportError::bad_response, "TLS record failed authentication");
    in_.consume(tls13::kRecordHeader + length);
    const std::span<const std::uint8_t> content(out, opened->size);
    switch (opened->type) {
      case ContentType::application_data:
        if (!in_place) {
          total += content.size();
          break;
        }
        plain_.begin = static_cast<std::size_t>(out - reinterpret_cast<std::uint8_t*>(in_.data()));
        plain_.end = plain_.begin + content.size();
        return total;
      case ContentType::handshake:
        switch (post_handshake_.read(content)) {
          case tls13::PostHandshakeReader::Outcome::none:
            break;
          case tls13::PostHandshakeReader::Outcome::key_update_requested:
            answer_key_update_ = true;
            [[fallthrough]];
          case tls13::PostHandshakeReader::Outcome::key_update:
            read_cipher_->update();
            break;
          default:
            fail(TransportError::bad_response, "TLS: unexpected post-handshake message");
        }
        break;
      case ContentType::alert:
        if (content.size() == 2 && content[1] == 0) {
          peer_closed_ = true;  // close_notify
          break;
        }
        fail(TransportError::bad_response, "TLS alert " +
                                               std::to_string(content.size() > 1 ? content[1] : 0) +
                                               " from the server");
      default:
        fail(TransportError::bad_response, "TLS record of an unexpected type");
    }
    if (single_records_) break;
  }
  return total;
}

void TlsStream::seal_into_out(tls13::ContentType type, std::span<const std::uint8_t> content) {
  if (!out_) out_ = PooledBuffer::take();
  const std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(out_.data()) + out_size_,
                                     PooledBuffer::kSize - out_size_);
  out_size_ += write_cipher_->seal(type, content, room);
}

asio::awaitable<void> TlsStream::answer_key_update() {
  answer_key_update_ = false;
  static constexpr std::uint8_t kUpdateNotRequested[] = {24, 0, 0, 1, 0};
  while (out_size_ + kRecordSlack > PooledBuffer::kSize) co_await flush();
  // Sealed under the old keys; whatever is sealed after it goes under the new ones.
  seal_into_out(tls13::ContentType::handshake, kUpdateNotRequested);
  write_cipher_->update();
  co_await flush();
}

asio::awaitable<void> TlsStream::write(std::span<const std::byte> data) {
  // Full-size records are sealed straight into the network block, which goes below once the
  // next record might not fit: a 64 KiB piece leaves as one write.
  while (!data.empty()) {
    // A record's plaintext limit, the same in TLS 1.2: also the most one SSL_write takes.
    const std::size_t piece = std::min(data.size(), tls13::kMaxPlaintext);
    while (out_size_ + piece + kRecordSlack > PooledBuffer::kSize) co_await flush();
    if (write_cipher_) {
      seal_into_out(tls13::ContentType::application_data,
                    std::span(reinterpret_cast<const std::uint8_t*>(data.data()), piece));
      data = data.subspan(piece);
      continue;
    }
    clear_errors();
    const int result = SSL_write(ssl_, data.data(), static_cast<int>(piece));
    if (result > 0) {
      write_retry_pending_ = false;
      data = data.subspan(static_cast<std::size_t>(result));
      continue;
    }
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_WRITE) {
      fail(TransportError::bad_response, "TLS write: " + openssl_errors());
    }
    write_retry_pending_ = true;
    co_await flush();  // the retry with the same piece writes the rest of its record
  }
  co_await flush();
  release_record_buffers();
  // A connection that only sends (an upload) may never read data to take the records over on.
  if (records_written_ >= kWritesBeforeTakeOver) take_over_records();
}

asio::awaitable<void> TlsStream::shutdown_write() {
  if (write_cipher_) {
    if (!close_notify_sent_) {
      close_notify_sent_ = true;
      static constexpr std::uint8_t kCloseNotify[] = {1, 0};
      while (out_size_ + kRecordSlack > PooledBuffer::kSize) co_await flush();
      seal_into_out(tls13::ContentType::alert, kCloseNotify);
    }
  } else {
    ERR_clear_error();
    SSL_shutdown(ssl_);
  }
  co_await flush();
  co_await lower_->shutdown_write();
}

std::vector<std::byte> TlsStream::take_buffered() {
  std::vector<std::byte> out;
  // Plaintext opened but not handed out yet.
  out.insert(out.end(), in_.data() + plain_.begin, in_.data() + plain_.end);
  plain_ = {};
  while (!read_cipher_ && SSL_pending(ssl_) > 0) {
    std::array<std::byte, 4096> chunk;
    ERR_clear_error();
    const int count = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
    if (count <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + count);
  }
  ERR_clear_error();
  // Records are taken from the network block one at a time, so what it still holds was never
  // looked at: the raw bytes that followed the last record.
  const auto raw = in_.take();
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

std::string TlsStream::negotiated_alpn() const {
  return alpn_;
}

bool TlsStream::resumed() const {
  return resumed_;
}

}  // namespace zelmor::engine
