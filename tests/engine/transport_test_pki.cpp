/*
 * Creates a throwaway certificate authority on disk for transport tests and issues leaf
 * certificates from it. The constructor generates a P-256 CA key, self-signs the CA certificate
 * with serial 1 and writes it as ca.pem. issue signs a new leaf with the CA key, while self_signed
 * signs one with the leaf's own key. Both write stem.crt and stem.key and advance the shared
 * serial counter held in Keys.
 */
#include "transport_test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zelmor::test {

namespace {

// Deleters for std::unique_ptr, so keys and certificates made here are freed on every path,
// including when a later step throws.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCert {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

// The context names issuer and subject so that extension values can refer to them. X509_add_ext
// keeps its own copy, which is why the built extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

Cert make_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
               bool authority, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago to one day ahead, so a freshly made certificate is already valid
  // despite small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A null issuer makes the certificate self-signed: its issuer name is its own subject, and it is
  // signed with its own key below.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    boost::system::error_code error;
    boost::asio::ip::make_address(common_name, error);
    add_extension(cert.get(), signer, NID_subject_alt_name, (error ? "DNS:" : "IP:") + common_name);
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  PEM_write_X509(file, cert);
  std::fclose(file);
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

}  // namespace

struct TestPki::Keys {
  Key ca_key;
  Cert ca_cert;
  // Next serial for leaves, starting after the CA's 1.
  long serial = 2;
};

TestPki::TestPki(std::filesystem::path directory)
    : directory_(std::move(directory)), keys_(std::make_unique<Keys>()) {
  std::filesystem::create_directories(directory_);
  keys_->ca_key = new_key();
  keys_->ca_cert = make_cert("Zelmor Test CA", keys_->ca_key.get(), nullptr, nullptr, true, 1);
  ca_file_ = directory_ / "ca.pem";
  write_cert(ca_file_, keys_->ca_cert.get());
}

// Defaulted here, where Keys is complete, so its key and certificate can be destroyed.
TestPki::~TestPki() = default;

TestPki::Leaf TestPki::issue(const std::string& name, const std::string& file_stem) {
  Key key = new_key();
  Cert cert =
      make_cert(name, key.get(), keys_->ca_cert.get(), keys_->ca_key.get(), false, keys_->serial++);
  // A second leaf with the same stem overwrites the files of the first.
  Leaf leaf{directory_ / (file_stem + ".crt"), directory_ / (file_stem + ".key")};
  write_cert(leaf.certificate_file, cert.get());
  write_key(leaf.key_file, key.get());
  return leaf;
}

TestPki::Leaf TestPki::self_signed(const std::string& name, const std::string& file_stem) {
  Key key = new_key();
  Cert cert = make_cert(name, key.get(), nullptr, nullptr, false, keys_->serial++);
  Leaf leaf{directory_ / (file_stem + ".crt"), directory_ / (file_stem + ".key")};
  write_cert(leaf.certificate_file, cert.get());
  write_key(leaf.key_file, key.get());
  return leaf;
}

}  // namespace zelmor::test
