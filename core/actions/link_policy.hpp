#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

namespace zelmor {

// Which web links the app may open at all. Every external link passes here first.
class LinkPolicy {
 public:
  LinkPolicy(QString botUsername, QSet<QString> allowedHosts)
      : botUsername_(std::move(botUsername)), allowedHosts_(std::move(allowedHosts)) {}

  // "https", a host, port 443, no user information, no fragment.
  static bool isHttps(const QUrl& uri);
  // An https link to one of the allowed hosts (exact match).
  bool external(const QUrl& uri) const;
  // A checkout link to our bot: https://t.me/<bot>?start=app_<20-60 safe characters>.
  bool botIntent(const QUrl& uri) const;
  const QString& botUsername() const { return botUsername_; }

 private:
  QString botUsername_;
  QSet<QString> allowedHosts_;
};

}  // namespace zelmor
