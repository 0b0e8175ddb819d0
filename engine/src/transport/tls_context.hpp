#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using SSL_SESSION = struct ssl_session_st;

namespace zelmor::engine {

// The client TLS settings every outbound shares: TLS 1.2 or newer, peer verification always
// on, the system's trusted roots. Building it reads the trust store, so an engine builds one
// and hands it to every outbound.
//
// It also keeps the sessions servers offer for resumption: a new connection to a server that
// gave one resumes it, so the server sends and signs no certificate and the client verifies
// none, which is most of a handshake's work on both sides. Sessions are kept by server name
// and offered protocols, a few per server, and each is used once (as TLS 1.3 asks of tickets).
class TlsContext {
 public:
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* native() const { return context_.get(); }

  // Where the sessions a connection receives are kept; must outlive the connection's SSL.
  struct SessionSlot {
    const TlsContext* context = nullptr;
    std::string key;  // the server name and offered protocols: sessions are never shared wider
  };
  // Before the handshake of `ssl`: offers a kept session for `slot.key` (if any) and keeps the
  // ones the server sends on this connection under the same key.
  void resume(SSL* ssl, SessionSlot& slot) const;

  // The TLS 1.3 application traffic secrets of one connection, for a record layer of the
  // engine's own once the handshake is done. Secrets: never logged.
  struct TrafficSecrets {
    std::vector<std::uint8_t> client;
    std::vector<std::uint8_t> server;
  };
  // Before the handshake of `ssl`: has the application traffic secrets it derives written to
  // `secrets`, which must outlive the handshake.
  static void capture_secrets(SSL* ssl, TrafficSecrets& secrets);

  // Sessions kept for `key`, for tests.
  std::size_t kept_sessions(const std::string& key) const;

 private:
  struct Free {
    void operator()(SSL_CTX* context) const;
  };
  static int on_new_session(SSL* ssl, SSL_SESSION* session);
  static void on_secret(const SSL* ssl, const char* line);
  void keep(const std::string& key, SSL_SESSION* session) const;
  SSL_SESSION* take(const std::string& key) const;

  std::unique_ptr<SSL_CTX, Free> context_;
  mutable std::mutex mutex_;  // outbounds of several threads (latency tests) may share it
  mutable std::map<std::string, std::deque<SSL_SESSION*>> sessions_;
};

}  // namespace zelmor::engine
