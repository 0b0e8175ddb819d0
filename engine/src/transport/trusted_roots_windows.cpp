/*
 * Copies each X.509 certificate in the Windows ROOT system store as DER bytes; if the store cannot
 * be opened, it returns no roots and leaves use_default_paths false.
 */
#include "transport/trusted_roots.hpp"

#include <windows.h>

#include <wincrypt.h>

namespace zelmor::engine {

TrustedRoots system_trusted_roots() {
  TrustedRoots roots;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return roots;
  PCCERT_CONTEXT context = nullptr;
  // Each call frees the context passed in, so the loop releases every one itself.
  while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
    if (context->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const auto* begin = context->pbCertEncoded;
    roots.der_certificates.emplace_back(begin, begin + context->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return roots;
}

}  // namespace zelmor::engine
