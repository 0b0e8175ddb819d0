/*
 * Both answers are fixed at build time: without ZELMOR_DEV_CA_FILE there are no extra CAs and
 * loopback subscriptions are always refused.
 */
#include "core/api/dev_ca_trust.hpp"

namespace zelmor {

QList<QSslCertificate> devCaCertificates() {
#ifdef ZELMOR_DEV_CA_FILE
  return QSslCertificate::fromPath(QStringLiteral(ZELMOR_DEV_CA_FILE), QSsl::Pem,
                                   QSslCertificate::PatternSyntax::FixedString);
#else
  return {};
#endif
}

bool devLoopbackSubscriptionsAllowed(bool productionEnvironment) {
#ifdef ZELMOR_DEV_CA_FILE
  return !productionEnvironment;
#else
  (void)productionEnvironment;
  return false;
#endif
}

}  // namespace zelmor
