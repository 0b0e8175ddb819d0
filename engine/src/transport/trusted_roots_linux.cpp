/*
 * Linux trusts OpenSSL's default verify paths, so no certificates are copied.
 */
#include "transport/trusted_roots.hpp"

namespace zelmor::engine {

TrustedRoots system_trusted_roots() {
  return TrustedRoots{.use_default_paths = true, .der_certificates = {}};
}

}  // namespace zelmor::engine
