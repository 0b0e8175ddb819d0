#pragma once

#include <memory>

using SSL_CTX = struct ssl_ctx_st;

namespace zelmor::engine {

// The client TLS settings every outbound shares: TLS 1.2 or newer, peer verification always
// on, the system's trusted roots. Building it reads the trust store, so an engine builds one
// and hands it to every outbound.
class TlsContext {
 public:
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* native() const { return context_.get(); }

 private:
  struct Free {
    void operator()(SSL_CTX* context) const;
  };
  std::unique_ptr<SSL_CTX, Free> context_;
};

}  // namespace zelmor::engine
