#pragma once

#include <cstdint>
#include <vector>

namespace zelmor::engine {

// Where the system keeps the certificate authorities that TLS connections trust. On Linux that
// is OpenSSL's default verify paths (which honour SSL_CERT_FILE and SSL_CERT_DIR); Windows keeps
// them in its "ROOT" certificate store, which OpenSSL does not read by itself, so they are
// handed over as DER encodings.
struct TrustedRoots {
  bool use_default_paths = false;
  std::vector<std::vector<std::uint8_t>> der_certificates;
};

TrustedRoots system_trusted_roots();

}  // namespace zelmor::engine
