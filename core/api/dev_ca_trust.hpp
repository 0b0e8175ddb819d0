#pragma once

#include <QList>
#include <QSslCertificate>

namespace zelmor {

// The local dev service's CA, for demo builds only: empty unless the build names the CA file
// (CMake option ZELMOR_DEV_CA_FILE). The certificate is added to the trusted roots; certificate
// checks themselves stay on.
QList<QSslCertificate> devCaCertificates();

// Whether subscription downloads of bot-linked accounts may reach loopback addresses, where the
// local dev service serves them: only in a demo build (one that names the dev CA) and never in
// the production environment.
bool devLoopbackSubscriptionsAllowed(bool productionEnvironment);

}  // namespace zelmor
