#include "reality/reality_stream.hpp"

#include "net/buffer_pool.hpp"
#include "reality/handshake_reader.hpp"
#include "reality/reality_client_hello.hpp"
#include "reality/reality_spider.hpp"
#include "reality/server_flight.hpp"
#include "transport/deadline.hpp"
#include "transport/transport_error.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <boost/asio/error.hpp>

#include <cstring>
#include <ctime>

namespace zelmor::engine {

namespace asio = boost::asio;
using tls13::Bytes;
using tls13::ContentType;

namespace {

// The largest handshake message accepted (a certificate chain of a real site fits easily).
constexpr std::size_t kMaxHandshakeMessage = 256 * 1024;

enum HandshakeType : std::uint8_t {
  kServerHello = 2,
  kFinished = 20,
  kKeyUpdate = 24,
};

[[noreturn]] void handshake_failure(const std::string& detail) {
  fail(TransportError::tls_handshake_failed, "REALITY: " + detail);
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bytes x25519(EVP_PKEY* own, std::span<const std::uint8_t> peer_public) {
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                        peer_public.size()));
  if (!peer) handshake_failure("bad X25519 public key");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(own, nullptr), &EVP_PKEY_CTX_free);
  Bytes shared(32);
  std::size_t length = shared.size();
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), shared.data(), &length) != 1 || length != 32) {
    handshake_failure("X25519 failed");
  }
  // An all-zero result means a low-order public key: nothing secret was agreed.
  std::uint8_t any = 0;
  for (const auto byte : shared) any |= byte;
  if (any == 0) handshake_failure("X25519 gave no shared secret");
  return shared;
}

// Takes one whole handshake message off the front of `buffer`, if there is one.
std::optional<Bytes> next_message(Bytes& buffer) {
  if (buffer.size() < 4) return std::nullopt;
  const std::size_t length = std::size_t(buffer[1]) << 16 | std::size_t(buffer[2]) << 8 | buffer[3];
  if (length > kMaxHandshakeMessage) handshake_failure("handshake message too large");
  if (buffer.size() < 4 + length) return std::nullopt;
  Bytes message(buffer.begin(), buffer.begin() + static_cast<long>(4 + length));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(4 + length));
  return message;
}

}  // namespace

RealityStream::RealityStream(Key, std::unique_ptr<ByteStream> lower)
    : lower_(std::move(lower)), write_lock_(lower_->get_executor()) {}

asio::awaitable<std::unique_ptr<RealityStream>> RealityStream::connect(
    std::unique_ptr<ByteStream> lower, const RealityOptions& options) {
  auto stream = std::make_unique<RealityStream>(Key{}, std::move(lower));
  RealityStream& self = *stream;
  Deadline deadline(self.get_executor(), options.handshake_timeout,
                    [&self] { self.lower_->close(); });
  try {
    co_await self.handshake(options);
  } catch (const boost::system::system_error& error) {
    if (deadline.expired()) fail(TransportError::timed_out, "REALITY handshake");
    if (error.code().category() == transport_category()) throw;
    handshake_failure(error.code().message());
  }
  if (self.real_site_) {
    // The real site, with a valid certificate: leave like the browser the hello imitates,
    // after a look at the "spx" page, within what is left of the handshake's time.
    reality::SiteVisit visit;
    visit.host = options.server_name;
    if (!options.spider_path.empty()) visit.path = options.spider_path;
    visit.http2 = self.real_site_alpn_ == "h2";
    visit.shape = self.shape_;
    try {
      co_await reality::visit_site(self, visit);
    } catch (const std::exception&) {
      // How the visit ends is of no interest: the connection fails either way.
    }
    self.lower_->close();
    fail(TransportError::certificate_rejected,
         "REALITY: the server answered with the real site's certificate, not one signed by the "
         "shared key");
  }
  co_return stream;
}

bool RealityStream::whole_record_buffered() const {
  return tls13::starts_with_whole_record(in_.bytes());
}

asio::awaitable<std::optional<RealityStream::Record>> RealityStream::read_record() {
  for (;;) {
    const auto held = in_.bytes();
    if (held.size() >= tls13::kRecordHeader) {
      auto* const at = reinterpret_cast<std::uint8_t*>(held.data());
      const std::size_t length = tls13::record_body_length(held);
      if (at[0] < 20 || at[0] > 23 || at[1] != 3) {
        fail(TransportError::bad_response, "REALITY: not a TLS record");
      }
      if (length > tls13::kMaxCiphertext)
        fail(TransportError::bad_response, "REALITY: record too long");
      if (held.size() >= tls13::kRecordHeader + length) {
        in_.consume(tls13::kRecordHeader + length);
        co_return Record{static_cast<ContentType>(at[0]), std::span(at, tls13::kRecordHeader),
                         std::span(at + tls13::kRecordHeader, length)};
      }
    }
    if (!co_await in_.fill(*lower_)) co_return std::nullopt;
  }
}

asio::awaitable<void> RealityStream::wait_readable() {
  if (peer_closed_ || !plain_.empty()) co_return;
  co_await in_.wait_readable(*lower_);
}

asio::awaitable<void> RealityStream::send(std::span<const std::uint8_t> bytes) {
  auto guard = co_await write_lock_.lock();
  co_await lower_->write(std::as_bytes(bytes));
}

namespace {

// A P-256 public key (uncompressed point) for the second key share Firefox sends. Its private
// half is dropped: servers take the X25519 share, and one that takes this is refused.
Bytes p256_share() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Bytes point(65);
  std::size_t length = 0;
  if (!key ||
      EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                      point.size(), &length) != 1 ||
      length != point.size()) {
    handshake_failure("no P-256 key share");
  }
  return point;
}

// The client's side of the handshake without the I/O: what to send, what the server's
// messages mean, which keys follow. The coroutine above it only moves records.
class ClientHandshake {
 public:
  // Builds the sealed ClientHello; returns its record.
  Bytes start(const RealityOptions& options) {
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key_) handshake_failure("no X25519 key");
    reality::ClientHelloInput input;
    input.server_name = options.server_name;
    std::uint32_t choice = 0;
    std::size_t public_length = input.x25519_public.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), input.x25519_public.data(), &public_length) != 1 ||
        RAND_bytes(input.random.data(), static_cast<int>(input.random.size())) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(&input.variation), sizeof input.variation) !=
            1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(&choice), sizeof choice) != 1) {
      handshake_failure("no key share");
    }
    const auto fingerprint = reality::hello_fingerprint(options.fingerprint, choice);
    input.shape = shape_ = fingerprint.shape;
    server_name_ = options.server_name;
    trusted_ = options.trusted;
    if (fingerprint.alpn)
      input.alpn = options.alpn;
    else
      input.alpn.clear();
    if (input.shape == reality::HelloShape::firefox) input.p256_public = p256_share();
    // The key share also authenticates the client: sealing the session id with the key it
    // shares with the server's static key proves the hello comes from someone who knows it.
    auth_ = reality::auth_key(x25519(key_.get(), options.public_key), input.random);
    transcript_ = reality::build_client_hello(input);
    reality::seal_session_id(
        transcript_, auth_,
        reality::session_id_plaintext(
            options.version, static_cast<std::uint32_t>(std::time(nullptr)), options.short_id));
    session_id_.assign(transcript_.begin() + reality::kSessionIdOffset,
                       transcript_.begin() + reality::kSessionIdOffset + 32);
    Bytes record = {22, 3, 1, static_cast<std::uint8_t>(transcript_.size() >> 8),
                    static_cast<std::uint8_t>(transcript_.size())};
    record.insert(record.end(), transcript_.begin(), transcript_.end());
    return record;
  }

  // Takes the ServerHello; returns the protection of the server's encrypted flight.
  std::unique_ptr<tls13::RecordProtection> server_hello(const Bytes& message) {
    const auto info = reality::parse_server_hello(message, session_id_);
    suite_ = tls13::cipher_suite(info.cipher_suite);
    transcript_.insert(transcript_.end(), message.begin(), message.end());
    schedule_ = std::make_unique<tls13::KeySchedule>(*suite_);
    schedule_->set_handshake(x25519(key_.get(), info.x25519_share),
                             tls13::digest(suite_->hash, transcript_));
    flight_ = std::make_unique<reality::ServerFlight>(*suite_, *schedule_, auth_, transcript_,
                                                      server_name_, trusted_);
    return std::make_unique<tls13::RecordProtection>(*suite_, schedule_->server_handshake_secret());
  }

  // Takes one message of the encrypted flight; true after the server's Finished.
  bool flight_message(const Bytes& message) { return flight_->take(message); }

  // The client's last flight (a ChangeCipherSpec, then Finished); derives the traffic secrets.
  Bytes finish() {
    const Bytes server_finished_hash = tls13::digest(suite_->hash, transcript_);
    schedule_->set_application(server_finished_hash);
    const Bytes verify_data =
        schedule_->finished(schedule_->client_handshake_secret(), server_finished_hash);
    Bytes finished = {kFinished, 0, 0, static_cast<std::uint8_t>(verify_data.size())};
    finished.insert(finished.end(), verify_data.begin(), verify_data.end());
    tls13::RecordProtection client_handshake(*suite_, schedule_->client_handshake_secret());
    // One ChangeCipherSpec for middlebox compatibility (the session id is not empty).
    Bytes flight = {20, 3, 3, 0, 1, 1};
    const Bytes sealed = client_handshake.seal(ContentType::handshake, finished);
    flight.insert(flight.end(), sealed.begin(), sealed.end());
    return flight;
  }

  const tls13::CipherSuite* suite() const { return suite_; }
  const tls13::KeySchedule& schedule() const { return *schedule_; }
  const reality::ServerFlight& flight() const { return *flight_; }
  reality::HelloShape shape() const { return shape_; }

 private:
  Pkey key_;
  std::string server_name_;
  X509_STORE* trusted_ = nullptr;
  reality::HelloShape shape_ = reality::HelloShape::chrome;
  Bytes auth_;
  Bytes session_id_;
  Bytes transcript_;
  const tls13::CipherSuite* suite_ = nullptr;
  std::unique_ptr<tls13::KeySchedule> schedule_;
  std::unique_ptr<reality::ServerFlight> flight_;
};

std::string alert_text(std::span<const std::uint8_t> body) {
  return "server sent alert " + std::to_string(body.size() > 1 ? body[1] : 0);
}

}  // namespace

asio::awaitable<void> RealityStream::handshake(const RealityOptions& options) {
  auto state = std::make_unique<ClientHandshake>();
  co_await send(state->start(options));

  // ServerHello, in the clear.
  Bytes handshake;
  std::optional<Bytes> server_hello;
  while (!server_hello) {
    auto record = co_await read_record();
    if (!record) handshake_failure("connection closed before ServerHello");
    if (record->type == ContentType::alert) handshake_failure(alert_text(record->body));
    if (record->type != ContentType::handshake) {
      handshake_failure("unexpected record before ServerHello");
    }
    handshake.insert(handshake.end(), record->body.begin(), record->body.end());
    server_hello = next_message(handshake);
  }
  if (!handshake.empty()) handshake_failure("data after ServerHello in the clear");
  read_protection_ = state->server_hello(*server_hello);
  suite_ = state->suite();

  // The encrypted flight: EncryptedExtensions, Certificate, CertificateVerify, Finished.
  bool verified = false;
  while (!verified) {
    if (auto message = next_message(handshake)) {
      verified = state->flight_message(*message);
      continue;
    }
    auto record = co_await read_record();
    if (!record) handshake_failure("connection closed during the handshake");
    if (record->type == ContentType::change_cipher_spec) continue;
    if (record->type != ContentType::application_data) {
      handshake_failure("unprotected record during the handshake");
    }
    auto opened = read_protection_->open(record->header, record->body);
    if (!opened) handshake_failure("handshake record failed authentication");
    if (opened->first == ContentType::alert) handshake_failure(alert_text(opened->second));
    if (opened->first != ContentType::handshake) handshake_failure("data before Finished");
    handshake.insert(handshake.end(), opened->second.begin(), opened->second.end());
  }
  // The keys change after Finished: nothing may follow it under the handshake keys.
  if (!handshake.empty()) handshake_failure("data after the server's Finished");
  co_await send(state->finish());
  real_site_ = state->flight().real_site();
  real_site_alpn_ = state->flight().alpn();
  shape_ = state->shape();

  read_protection_ = std::make_unique<tls13::RecordProtection>(
      *suite_, state->schedule().server_application_secret());
  write_protection_ = std::make_unique<tls13::RecordProtection>(
      *suite_, state->schedule().client_application_secret());
}

asio::awaitable<std::size_t> RealityStream::read_some(std::span<std::byte> buffer) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    if (!plain_.empty()) co_return plain_.take(in_.data(), buffer);
    if (peer_closed_) throw boost::system::system_error(asio::error::eof);
    auto record = co_await read_record();
    // A server that closes TCP without close_notify ends the stream as well.
    if (!record) throw boost::system::system_error(asio::error::eof);
    std::size_t total = co_await open_record(*record, buffer);
    if (total == 0) continue;
    // Whole records already here join the first while their content fits, unless records are
    // handed on one at a time.
    while (!single_records_ && !peer_closed_ && whole_record_buffered()) {
      const std::size_t body = tls13::record_body_length(in_.bytes());
      if (body > buffer.size() - total + tls13::kRecordTag) break;
      record = co_await read_record();
      total += co_await open_record(*record, buffer.subspan(total));
    }
    co_return total;
  }
}

asio::awaitable<std::size_t> RealityStream::open_record(const Record& record,
                                                        std::span<std::byte> buffer) {
  if (record.type == ContentType::change_cipher_spec) co_return 0;
  if (record.type != ContentType::application_data) {
    fail(TransportError::bad_response, "REALITY: unprotected record");
  }
  const bool in_place = record.body.size() > buffer.size() + tls13::kRecordTag;
  std::uint8_t* const out =
      in_place ? record.body.data() : reinterpret_cast<std::uint8_t*>(buffer.data());
  const auto opened = read_protection_->open_into(record.header, record.body, out);
  if (!opened) fail(TransportError::bad_response, "REALITY: record failed authentication");
  const std::span<const std::uint8_t> content(out, opened->size);
  switch (opened->type) {
    case ContentType::application_data:
      if (!in_place) co_return content.size();
      plain_.begin = static_cast<std::size_t>(out - reinterpret_cast<std::uint8_t*>(in_.data()));
      plain_.end = plain_.begin + content.size();
      co_return 0;
    case ContentType::handshake:
      co_await post_handshake(content);
      co_return 0;
    case ContentType::alert:
      if (content.size() == 2 && content[1] == 0) {
        peer_closed_ = true;
        co_return 0;
      }
      fail(TransportError::bad_response,
           "REALITY: server sent alert " + std::to_string(content.size() > 1 ? content[1] : 0));
    default:
      fail(TransportError::bad_response, "REALITY: unexpected record");
  }
}

asio::awaitable<void> RealityStream::post_handshake(std::span<const std::uint8_t> data) {
  using Outcome = tls13::PostHandshakeReader::Outcome;
  // Tickets are passed over (no resumption: they are of no use), key updates followed.
  const Outcome outcome = post_handshake_.read(data);
  if (outcome == Outcome::none) co_return;
  if (outcome != Outcome::key_update && outcome != Outcome::key_update_requested) {
    fail(TransportError::bad_response, "REALITY: unexpected post-handshake message");
  }
  read_protection_->update();
  if (outcome == Outcome::key_update_requested) {
    auto guard = co_await write_lock_.lock();
    static constexpr std::uint8_t kUpdate[] = {kKeyUpdate, 0, 0, 1, 0};
    const Bytes record = write_protection_->seal(ContentType::handshake, kUpdate);
    co_await lower_->write(std::as_bytes(std::span(record)));
    write_protection_->update();
  }
}

asio::awaitable<void> RealityStream::write(std::span<const std::byte> data) {
  auto guard = co_await write_lock_.lock();
  if (write_closed_) throw boost::system::system_error(asio::error::broken_pipe);
  if (data.empty()) co_return;
  // Records are sealed straight into a pooled block, which goes below once the next record
  // might not fit: a 64 KiB piece leaves as one write.
  PooledBuffer out = PooledBuffer::take();
  const auto room = std::span(reinterpret_cast<std::uint8_t*>(out.data()), PooledBuffer::kSize);
  std::size_t size = 0;
  while (!data.empty()) {
    const std::size_t take = std::min(data.size(), tls13::kMaxPlaintext);
    if (size + tls13::RecordCipher::sealed_size(take) > room.size()) {
      co_await lower_->write(out.span().first(size));
      size = 0;
    }
    size += write_protection_->seal_into(
        ContentType::application_data,
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), take), room.subspan(size));
    data = data.subspan(take);
  }
  co_await lower_->write(out.span().first(size));
}

std::vector<std::byte> RealityStream::take_buffered() {
  std::vector<std::byte> out;
  // Plaintext opened but not handed out yet, then the raw bytes after the last record.
  out.insert(out.end(), in_.data() + plain_.begin, in_.data() + plain_.end);
  plain_ = {};
  const auto raw = in_.take();
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

asio::awaitable<void> RealityStream::shutdown_write() {
  {
    auto guard = co_await write_lock_.lock();
    if (write_closed_) co_return;
    write_closed_ = true;
    static constexpr std::uint8_t kCloseNotify[] = {1, 0};
    const Bytes record = write_protection_->seal(ContentType::alert, kCloseNotify);
    co_await lower_->write(std::as_bytes(std::span(record)));
  }
  co_await lower_->shutdown_write();
}

}  // namespace zelmor::engine
