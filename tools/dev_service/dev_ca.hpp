#pragma once

#include <string>
#include <vector>

namespace zelmor::dev {

// A throw-away certificate authority and one server certificate signed by it, all in PEM.
// Made fresh at every start of the local dev service (and by tests that need a real HTTPS peer),
// so no key is ever built into anything.
struct DevCertificates {
  std::string caCertificatePem;
  std::string serverCertificatePem;
  std::string serverKeyPem;
};

// The server certificate names `dnsNames` and `ipAddresses` (textual IPv4/IPv6) as subject
// alternative names and is valid for a day. Throws std::runtime_error when OpenSSL fails.
DevCertificates makeDevCertificates(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses);

}  // namespace zelmor::dev
