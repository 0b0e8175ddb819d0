#pragma once

#include <QList>
#include <QSslCertificate>

namespace zelmor {

// The local dev service's CA, for demo builds only: empty unless the build names the CA file
// (CMake option ZELMOR_DEV_CA_FILE). The certificate is added to the trusted roots; certificate
// checks themselves stay on.
QList<QSslCertificate> devCaCertificates();

}  // namespace zelmor
