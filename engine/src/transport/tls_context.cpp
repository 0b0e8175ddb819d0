#include "transport/tls_context.hpp"

#include "config/text_codec.hpp"
#include "transport/trusted_roots.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>
#include <stdexcept>
#include <string_view>

namespace zelmor::engine {

namespace {

// Kept sessions per server (a burst of new connections resumes that many) and servers.
constexpr std::size_t kSessionsPerServer = 8;
constexpr std::size_t kServers = 64;

int slot_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int secrets_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The secret of a key log line "<label> <client random> <secret>" in hex; empty when the
// line is not of that form.
std::vector<std::uint8_t> logged_secret(std::string_view line) {
  const auto secret_at = line.rfind(' ');
  if (secret_at == std::string_view::npos) return {};
  const std::string_view text = line.substr(secret_at + 1);
  // Secrets are the length of their suite's hash: 32 or 48 bytes.
  if (text.empty() || text.size() > 128) return {};
  return config::decode_hex(text).value_or(std::vector<std::uint8_t>{});
}

bool usable(SSL_SESSION* session, std::time_t now) {
  return SSL_SESSION_is_resumable(session) == 1 &&
         SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) > now;
}

}  // namespace

void TlsContext::Free::operator()(SSL_CTX* context) const {
  SSL_CTX_free(context);
}

TlsContext::TlsContext() : context_(SSL_CTX_new(TLS_client_method())) {
  if (!context_) throw std::runtime_error("cannot create TLS context");
  SSL_CTX* context = context_.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Sessions are kept here, by server, not in OpenSSL's own cache (which is keyed for servers).
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, &TlsContext::on_new_session);
  // OpenSSL hands a connection's secrets out only as key log lines; they go to the connection
  // that asked for them (capture_secrets) and nowhere else.
  SSL_CTX_set_keylog_callback(context, &TlsContext::on_secret);

  const TrustedRoots roots = system_trusted_roots();
  if (roots.use_default_paths) SSL_CTX_set_default_verify_paths(context);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (const auto& der : roots.der_certificates) {
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate == nullptr) continue;
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
}

TlsContext::~TlsContext() {
  for (auto& [key, kept] : sessions_) {
    for (SSL_SESSION* session : kept) SSL_SESSION_free(session);
  }
}

void TlsContext::resume(SSL* ssl, SessionSlot& slot) const {
  slot.context = this;
  if (slot_index() < 0 || SSL_set_ex_data(ssl, slot_index(), &slot) != 1) return;
  if (SSL_SESSION* session = take(slot.key)) {
    SSL_set_session(ssl, session);  // takes its own reference
    SSL_SESSION_free(session);
  }
}

void TlsContext::capture_secrets(SSL* ssl, TrafficSecrets& secrets) {
  if (secrets_index() >= 0) SSL_set_ex_data(ssl, secrets_index(), &secrets);
}

void TlsContext::on_secret(const SSL* ssl, const char* line) {
  auto* secrets = static_cast<TrafficSecrets*>(SSL_get_ex_data(ssl, secrets_index()));
  if (secrets == nullptr || line == nullptr) return;
  const std::string_view text(line);
  if (text.starts_with("CLIENT_TRAFFIC_SECRET_0 ")) {
    secrets->client = logged_secret(text);
  } else if (text.starts_with("SERVER_TRAFFIC_SECRET_0 ")) {
    secrets->server = logged_secret(text);
  }
}

int TlsContext::on_new_session(SSL* ssl, SSL_SESSION* session) {
  const auto* slot = static_cast<const SessionSlot*>(SSL_get_ex_data(ssl, slot_index()));
  if (slot == nullptr || slot->context == nullptr || !usable(session, std::time(nullptr))) {
    return 0;  // OpenSSL keeps its reference and frees the session
  }
  slot->context->keep(slot->key, session);
  return 1;  // the reference is ours now
}

void TlsContext::keep(const std::string& key, SSL_SESSION* session) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) {
    if (sessions_.size() >= kServers) {
      // Rarely more than a handful of servers: forgetting one only costs it a full handshake.
      for (SSL_SESSION* old : sessions_.begin()->second) SSL_SESSION_free(old);
      sessions_.erase(sessions_.begin());
    }
    found = sessions_.emplace(key, std::deque<SSL_SESSION*>{}).first;
  }
  auto& kept = found->second;
  if (kept.size() >= kSessionsPerServer) {
    SSL_SESSION_free(kept.front());
    kept.pop_front();
  }
  kept.push_back(session);
}

SSL_SESSION* TlsContext::take(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return nullptr;
  auto& kept = found->second;
  const std::time_t now = std::time(nullptr);
  SSL_SESSION* chosen = nullptr;
  // The newest first; expired ones on the way are dropped.
  while (!kept.empty() && chosen == nullptr) {
    SSL_SESSION* session = kept.back();
    kept.pop_back();
    if (usable(session, now)) {
      chosen = session;
    } else {
      SSL_SESSION_free(session);
    }
  }
  if (kept.empty()) sessions_.erase(found);
  return chosen;
}

std::size_t TlsContext::kept_sessions(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(key);
  return found == sessions_.end() ? 0 : found->second.size();
}

}  // namespace zelmor::engine
