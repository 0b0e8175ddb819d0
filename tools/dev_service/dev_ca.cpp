/*
 * Builds a throw-away two-level chain with OpenSSL: a self-signed CA key and certificate, then a
 * server key and certificate signed by that CA, returned as PEM text. Every OpenSSL object sits in
 * a unique_ptr whose Deleter calls the matching free function, so when check() throws partway
 * through, everything built so far is released. makeCertificate fills only the fields both
 * certificates share. The caller must set the issuer and add extensions before X509_sign, because
 * the signature covers only what is present at that moment.
 */
#include "tools/dev_service/dev_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace zelmor::dev {

namespace {

// Wraps a free function such as EVP_PKEY_free as a stateless deleter, so each alias below is no
// larger than a raw pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Turns an OpenSSL failure result into std::runtime_error carrying `what`; the RAII wrappers free
// whatever was already allocated as the exception unwinds.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

Key makeKey() {
  // Generates an EC key on the P-256 curve; EVP_EC_gen returns null on failure.
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Links issuer and subject so that values such as "hash" and "keyid" can read their keys; for
  // the CA both are the same certificate.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  Ext extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "certificate extension failed");
  // Index -1 appends the extension after any already present.
  check(X509_add_ext(cert, extension.get(), -1) == 1, "certificate extension failed");
}

Cert makeCertificate(EVP_PKEY* key, const char* commonName) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate allocation failed");
  // The value 2 is the zero-based encoding of X.509 v3, which is required for the extensions added
  // later.
  check(X509_set_version(cert.get(), 2) == 1, "certificate version failed");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random serial failed");
  // Clearing the top bit keeps the 128-bit serial positive, so its DER INTEGER needs no extra
  // leading zero byte and stays at 16 octets.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr, "serial failed");
  // The certificate's own serial field is passed as the target, so the result is written in place;
  // the temporary BIGNUM is freed either way.
  ASN1_INTEGER* asn1 = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  check(asn1 != nullptr, "serial failed");
  // Backdated a little so clocks that differ slightly still accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Expires one day from now; with the one-hour backdating the certificate is valid for 25 hours.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key failed");
  X509_NAME* name = X509_get_subject_name(cert.get());
  // A length of -1 means the string is NUL-terminated; loc -1 and set 0 append a new RDN.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0) == 1,
        "subject failed");
  return cert;
}

std::string certificatePem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The PEM goes into a memory BIO; BIO_get_mem_data returns a pointer into that buffer, which is
  // not NUL-terminated.
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate encoding failed");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // Copies pointer plus length before the Bio wrapper frees the buffer.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // Written with no cipher or passphrase, so the TLS context can load it directly.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key encoding failed");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

DevCertificates makeDevCertificates(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses) {
  Key caKey = makeKey();
  Cert ca = makeCertificate(caKey.get(), "Zelmor local dev CA");
  // The CA is self-signed, so its issuer name is its own subject.
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer failed");
  // pathlen:0 allows this CA to sign only end-entity certificates.
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The CA needs a subject key identifier before the server's authority key identifier is added,
  // because "keyid" copies it from the issuer.
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signing failed");

  Key serverKey = makeKey();
  // The CN falls back to "localhost" when no DNS names are given; the alternative names below
  // carry every name.
  const std::string commonName = dnsNames.empty() ? std::string("localhost") : dnsNames.front();
  Cert server = makeCertificate(serverKey.get(), commonName.c_str());
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer failed");
  std::string alternativeNames;
  for (const auto& dns : dnsNames) {
    alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dns;
  }
  for (const auto& ip : ipAddresses) {
    alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ip;
  }
  // With no DNS names and no IPs, the function throws rather than issue a certificate with an
  // empty SAN.
  check(!alternativeNames.empty(), "server certificate needs a name");
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  addExtension(server.get(), ca.get(), NID_subject_alt_name, alternativeNames.c_str());
  // Signed with the CA key, not the server key, so clients that trust caCertificatePem accept it.
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signing failed");

  return DevCertificates{certificatePem(ca.get()), certificatePem(server.get()),
                         keyPem(serverKey.get())};
}

}  // namespace zelmor::dev
