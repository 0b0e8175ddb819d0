#pragma once

#include <QDebug>
#include <QString>

#include <chrono>
#include <ostream>

#include "core/errors/format_error.hpp"

namespace zelmor {

// One server's share link, ready to start, made by the connection controller from a
// subscription node. Holds a secret (the link), so it prints only as
// "ConnectionProfile([redacted])".
struct ConnectionProfile {
  int schemaVersion = 1;
  QString serverId;
  QString format = QStringLiteral("vless_uri_v1");
  QString payload;
  std::chrono::system_clock::time_point expiresAt;
  bool validated = true;

  QString toString() const { return QStringLiteral("ConnectionProfile([redacted])"); }
};

inline std::ostream& operator<<(std::ostream& out, const ConnectionProfile&) {
  return out << "ConnectionProfile([redacted])";
}
inline QDebug operator<<(QDebug out, const ConnectionProfile& profile) {
  QDebugStateSaver saver(out);
  return out.noquote() << profile.toString();
}

// The profile's expiry has passed: before a start, or as the bridge's "PROFILE_EXPIRED".
class ProfileExpired : public FormatError {
 public:
  ProfileExpired() : FormatError("Profile expired") {}
};

}  // namespace zelmor
