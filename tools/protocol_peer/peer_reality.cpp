/*
 * Decides for each connection whether the client is an authenticated REALITY client or a visitor
 * of the real site. accept_reality peeks at the first TLS record, and parse_hello pulls out the
 * handshake message, the server name and the X25519 share. x25519 and hkdf turn that share and the
 * configured private key into an authentication key, and open_session_id decrypts the sealed
 * session id with it. A client that passes gets a per-connection context from context_for and is
 * wrapped in RealityConn. Every other client is handshaken with the ordinary context and handed to
 * serve_real_site.
 */
#include "tools/protocol_peer/peer_reality.hpp"

#include "tools/protocol_peer/peer_h2.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ctime>
#include <iostream>
#include <optional>

namespace zelmor::peer {

namespace {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// The TLS connection of an authenticated client, with the context made for it.
class RealityConn final : public Conn {
 public:
  RealityConn(std::shared_ptr<asio::ssl::context> context,
              std::unique_ptr<asio::ssl::stream<tcp::socket>> stream)
      : context_(std::move(context)), tls_(std::move(*stream)) {}
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
    return tls_.read(buffer);
  }
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override {
    return tls_.write(data);
  }
  void close() override { tls_.close(); }
  asio::ip::tcp::socket* raw_socket() override { return tls_.raw_socket(); }

 private:
  // Declared before tls_, so it is destroyed after the TLS stream that was built on it;
  // context_for makes a new context per connection, and this member keeps it alive for that
  // connection.
  std::shared_ptr<asio::ssl::context> context_;
  TlsConn tls_;
};

// What the peer learns from a ClientHello.
struct Hello {
  // The handshake message without the 5-byte record header; open_session_id uses it whole as
  // authenticated data and reads the random and the session id from it.
  Bytes message;  // the handshake message
  std::string server_name;
  Bytes x25519_share;
};

// Returns none unless the record is a handshake record (first byte 22) holding a message of type 1
// with a 32-byte session id. Offsets follow the message layout: 4-byte handshake header, 2-byte
// version, 32-byte random at 6, session-id length at 38, session id at 39. The server name and
// share stay empty when their extensions are absent.
std::optional<Hello> parse_hello(const Bytes& record) {
  // 48 bytes is the 5-byte record header plus the 43 message bytes up to and including the
  // session-id length.
  if (record.size() < 5 + 4 + 39 || record[0] != 22) return std::nullopt;
  Hello hello;
  hello.message.assign(record.begin() + 5, record.end());
  const Bytes& m = hello.message;
  if (m[0] != 1 || m[38] != 32) return std::nullopt;
  // Skips the session id: 71 is the offset of the cipher-suite list length.
  std::size_t at = 39 + 32;
  auto need = [&](std::size_t n) { return at + n <= m.size(); };
  if (!need(2)) return std::nullopt;
  at += 2 + (m[at] << 8 | m[at + 1]);  // cipher suites
  if (!need(1)) return std::nullopt;
  at += 1 + m[at];  // compression
  if (!need(2)) return std::nullopt;
  // end marks the end of the extension block; each extension is checked to fit inside it before
  // its body is read.
  const std::size_t end = at + 2 + (m[at] << 8 | m[at + 1]);
  at += 2;
  if (end > m.size()) return std::nullopt;
  while (at + 4 <= end) {
    const unsigned type = m[at] << 8 | m[at + 1];
    const std::size_t length = m[at + 2] << 8 | m[at + 3];
    at += 4;
    if (at + length > end) return std::nullopt;
    // This extension fills server_name: its body is read as list length[2], name type[1], name
    // length[2], name, so the name starts 5 bytes in.
    if (type == 0x0000 && length > 5) {
      const std::size_t name_length = m[at + 3] << 8 | m[at + 4];
      if (5 + name_length <= length) {
        hello.server_name.assign(reinterpret_cast<const char*>(&m[at + 5]), name_length);
      }
    } else if (type == 0x0033 && length > 2) {
      // The body is a 2-byte list length, then entries of group[2], key length[2], key; only a
      // group 0x001d entry with a 32-byte key is kept, and a later one overwrites an earlier one.
      std::size_t share = at + 2;
      while (share + 4 <= at + length) {
        const unsigned group = m[share] << 8 | m[share + 1];
        const std::size_t key_length = m[share + 2] << 8 | m[share + 3];
        if (group == 0x001d && key_length == 32 && share + 4 + 32 <= at + length) {
          hello.x25519_share.assign(m.begin() + static_cast<long>(share + 4),
                                    m.begin() + static_cast<long>(share + 36));
        }
        share += 4 + key_length;
      }
    }
    at += length;
  }
  return hello;
}

// Derives the 32-byte shared secret from the configured private key and the client's share; any
// failed OpenSSL step, such as a share it rejects, gives none, and all three objects are freed
// either way.
std::optional<Bytes> x25519(const std::array<std::uint8_t, 32>& own, const Bytes& peer_public) {
  EVP_PKEY* own_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own.data(), 32);
  EVP_PKEY* peer =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size());
  EVP_PKEY_CTX* context = own_key ? EVP_PKEY_CTX_new(own_key, nullptr) : nullptr;
  Bytes shared(32);
  std::size_t length = 32;
  const bool ok = context && peer && EVP_PKEY_derive_init(context) == 1 &&
                  EVP_PKEY_derive_set_peer(context, peer) == 1 &&
                  EVP_PKEY_derive(context, shared.data(), &length) == 1;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own_key);
  if (!ok) return std::nullopt;
  return shared;
}

// HKDF over SHA-256 producing 32 bytes; accept_reality passes the first 20 bytes of the
// ClientHello random as salt and "REALITY" as info.
Bytes hkdf(const Bytes& key, std::span<const std::uint8_t> salt, std::string_view info) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes out(32);
  std::size_t length = 32;
  EVP_PKEY_derive_init(context);
  EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256());
  EVP_PKEY_CTX_set1_hkdf_salt(context, salt.data(), static_cast<int>(salt.size()));
  EVP_PKEY_CTX_set1_hkdf_key(context, key.data(), static_cast<int>(key.size()));
  EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(info.data()),
                              static_cast<int>(info.size()));
  EVP_PKEY_derive(context, out.data(), &length);
  EVP_PKEY_CTX_free(context);
  return out;
}

// Opens the session id; none when it was not sealed with this key.
std::optional<Bytes> open_session_id(const Hello& hello, const Bytes& key) {
  // The tag covers the whole handshake message with the 32 session-id bytes zeroed, so a change to
  // any other part of the ClientHello makes the open fail.
  Bytes aad = hello.message;
  std::fill_n(aad.begin() + 39, 32, 0);
  const std::uint8_t* random = hello.message.data() + 6;
  const std::uint8_t* sealed = hello.message.data() + 39;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes plain(16);
  int length = 0;
  // The 32 session-id bytes are 16 bytes of ciphertext followed by the 16-byte GCM tag.
  Bytes tag(sealed + 16, sealed + 32);
  // The nonce is the last 12 bytes of the 32-byte random (offset 20), the default GCM IV length;
  // the key's salt came from the first 20 bytes.
  const bool ok =
      EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), random + 20) == 1 &&
      EVP_DecryptUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(context, plain.data(), &length, sealed, 16) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context, plain.data() + length, &length) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return std::nullopt;
  return plain;
}

// A fresh Ed25519 certificate whose signature is replaced by HMAC-SHA512(key, public key).
std::shared_ptr<asio::ssl::context> context_for(const Bytes& hmac_key,
                                                const std::string& server_name) {
  // A new Ed25519 key for every connection, in a self-issued certificate valid from an hour before
  // now to an hour after, with the server name as CN.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(server_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(certificate, name);
  // The Ed25519 signature is made only to lay out the DER; its 64 bytes are the last 64 of the
  // encoding and are overwritten below.
  X509_sign(certificate, key, nullptr);
  unsigned char* der = nullptr;
  const int der_length = i2d_X509(certificate, &der);
  X509_free(certificate);
  std::array<std::uint8_t, 32> raw{};
  std::size_t raw_length = 32;
  EVP_PKEY_get_raw_public_key(key, raw.data(), &raw_length);
  unsigned mac_length = 0;
  // HMAC-SHA512 yields exactly 64 bytes, the size of an Ed25519 signature, so it is written in
  // place over the signature at der + der_length - 64; the MAC covers only the certificate's raw
  // public key.
  HMAC(EVP_sha512(), hmac_key.data(), static_cast<int>(hmac_key.size()), raw.data(), raw.size(),
       der + der_length - 64, &mac_length);
  const unsigned char* cursor = der;
  // Parses the patched bytes back; the private key still matches the certificate's public key, so
  // the handshake's own signatures stay valid.
  X509* patched = d2i_X509(nullptr, &cursor, der_length);
  OPENSSL_free(der);

  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  // Authenticated clients are offered TLS 1.3 only.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION);
  SSL_CTX_use_certificate(context->native_handle(), patched);
  SSL_CTX_use_PrivateKey(context->native_handle(), key);
  X509_free(patched);
  EVP_PKEY_free(key);
  return context;
}

constexpr std::string_view kSitePage = "<!doctype html><title>Example</title><p>Welcome.</p>";

// The real site: answers every request with a small page and notes what was asked.
asio::awaitable<void> serve_real_site(asio::ssl::stream<tcp::socket> stream) {
  const unsigned char* alpn = nullptr;
  unsigned alpn_length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &alpn, &alpn_length);
  // ALPN decides the protocol: "h2" goes to the HTTP/2 server, and anything else, including no
  // ALPN at all, to the HTTP/1.1 path.
  const bool h2 = std::string_view(reinterpret_cast<const char*>(alpn), alpn_length) == "h2";
  auto conn = std::make_shared<TlsConn>(std::move(stream));
  const auto page =
      std::span(reinterpret_cast<const std::uint8_t*>(kSitePage.data()), kSitePage.size());
  if (h2) {
    auto executor = co_await asio::this_coro::executor;
    auto server = std::make_shared<H2Server>(
        conn, executor, [page](std::shared_ptr<H2Exchange> exchange) -> asio::awaitable<void> {
          // Every HTTP/2 request, whatever its method or path, is logged and answered with status
          // 200 and the same page.
          std::cerr << "peer: site request over h2: " << exchange->method() << " "
                    << exchange->path() << " user-agent " << exchange->header("user-agent") << "\n";
          exchange->respond(200, {{"content-type", "text/html"},
                                  {"content-length", std::to_string(page.size())}});
          co_await exchange->write(page);
          co_await exchange->finish();
        });
    co_await server->run();
    co_return;
  }
  std::string head;
  std::array<std::uint8_t, 4096> buffer{};
  // Reads until the header block ends or 16 KiB have arrived, so a client that never ends its
  // headers still gets an answer; a close before that ends the visit without one.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const std::size_t count = co_await conn->read(buffer);
    if (count == 0) co_return;
    head.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  std::cerr << "peer: site request over http/1.1: " << head.substr(0, head.find("\r\n")) << "\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(page.size()) + "\r\n\r\n" + std::string(kSitePage);
  co_await conn->write(
      std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
  // Keep the connection open like a web server until the visitor leaves.
  while (co_await conn->read(buffer) > 0) {
  }
}

}  // namespace

asio::awaitable<std::shared_ptr<Conn>> accept_reality(tcp::socket socket,
                                                      const PeerOptions& options,
                                                      asio::ssl::context& tls) {
  // Look at the ClientHello without taking it: whoever answers reads it again.
  Bytes record(16 * 1024 + 5);
  std::size_t seen = 0;
  asio::steady_timer pause(socket.get_executor());
  // Peeks up to 400 times, with 5 ms pauses between tries (about 2 s of pauses at most), until the
  // whole first record is visible: 5 header bytes plus the length in bytes 3 and 4. message_peek
  // leaves the bytes queued, so whichever handshake follows reads the ClientHello itself.
  for (int attempt = 0; attempt < 400; ++attempt) {
    co_await socket.async_wait(tcp::socket::wait_read, asio::use_awaitable);
    seen = socket.receive(asio::buffer(record), tcp::socket::message_peek);
    // Zero bytes peeked means the client closed before sending anything.
    if (seen == 0) co_return nullptr;
    if (seen >= 5 && seen >= 5 + (std::size_t(record[3]) << 8 | record[4])) break;
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
  // Trims to the first record, or to whatever was seen if the attempts ran out; a length field of
  // 0x0200 gives 517 bytes.
  record.resize(std::min(seen, 5 + (std::size_t(record[3]) << 8 | record[4])));

  bool authenticated = false;
  Bytes auth_key;
  // Stays the logged reason unless a later check sets its own; a ClientHello without a usable
  // 32-byte share keeps it.
  std::string refusal = "unreadable ClientHello";
  const auto hello = parse_hello(record);
  if (hello && hello->x25519_share.size() == 32) {
    const auto shared = x25519(options.reality_private_key, hello->x25519_share);
    if (shared) {
      // The salt is the first 20 bytes of the ClientHello random, at message offset 6.
      auth_key = hkdf(*shared, std::span(hello->message).subspan(6, 20), "REALITY");
      const auto plain = open_session_id(*hello, auth_key);
      // An empty server_names list accepts any name.
      const bool known_name = options.server_names.empty() ||
                              std::find(options.server_names.begin(), options.server_names.end(),
                                        hello->server_name) != options.server_names.end();
      // Checks run in a fixed order and the first failure names the refusal: session id, server
      // name, version, clock, then short id.
      if (!plain) {
        refusal = "session id not sealed for this key";
      } else if (!known_name) {
        refusal = "unknown server name";
      } else if (std::lexicographical_compare(plain->begin(), plain->begin() + 3,
                                              options.min_client_version.begin(),
                                              options.min_client_version.end())) {
        // The first three plaintext bytes are the client version, compared byte by byte: 1.8.0
        // against a minimum of 1.8.1 is older and refused, while an equal version passes.
        refusal = "client version too old";
      } else {
        // Bytes 4 to 7 hold a big-endian Unix time; byte 3 is not read.
        const std::uint32_t when =
            std::uint32_t((*plain)[4]) << 24 | (*plain)[5] << 16 | (*plain)[6] << 8 | (*plain)[7];
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        std::array<std::uint8_t, 8> short_id{};
        // Bytes 8 to 15 are the short id, matched exactly against the configured list.
        std::copy(plain->begin() + 8, plain->end(), short_id.begin());
        // Up to 120 seconds of skew either way is accepted; a timestamp 121 seconds off is
        // refused.
        if (std::llabs(now - when) > 120) {
          refusal = "clock too far off";
        } else if (std::find(options.short_ids.begin(), options.short_ids.end(), short_id) ==
                   options.short_ids.end()) {
          refusal = "unknown short id";
        } else {
          authenticated = true;
        }
      }
    }
  }
  // Applied after every check, so a client is still fully verified before being sent to the real
  // site with this reason logged.
  if (options.reality_foreign_certificate && authenticated) {
    authenticated = false;
    refusal = "every client sees the real site";
  }
  if (!authenticated) {
    // A stranger sees the real site: the ordinary certificate and a web server.
    std::cerr << "peer: REALITY refused: " << refusal << "\n";
    // Uses the caller's ordinary context; the peeked ClientHello is still on the socket for this
    // handshake.
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    const auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                         asio::as_tuple(asio::use_awaitable));
    // A failed handshake ends the connection without serving the site; in both cases the caller
    // gets null.
    if (!error) co_await serve_real_site(std::move(stream));
    co_return nullptr;
  }
  if (options.reality_wrong_signature) {
    // Changing every key byte makes the HMAC in the certificate differ from the one derived from
    // the shared key.
    for (auto& byte : auth_key) byte ^= 0x5A;
  }
  // hello is engaged here, because authenticated can only be true after it parsed.
  auto context = context_for(auth_key, hello->server_name);
  auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), *context);
  // A failed handshake throws to the caller instead of returning null.
  co_await stream->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  co_return std::make_shared<RealityConn>(context, std::move(stream));
}

}  // namespace zelmor::peer
