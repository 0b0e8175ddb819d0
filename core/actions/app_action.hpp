#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

#include <optional>

namespace zelmor {

// What an in-app action does when pressed; the service names it in the member "type".
enum class AppActionType {
  openAccount,        // "OPEN_ACCOUNT": an account's details
  openRenew,          // "OPEN_RENEW": a renewal checkout for an account
  openPurchase,       // "OPEN_PURCHASE": the products screen
  openServers,        // "OPEN_SERVERS": the servers screen, optionally one category
  openNotification,   // "OPEN_NOTIFICATION": the notifications screen
  openSupport,        // "OPEN_SUPPORT": the support page
  openTelegram,       // "OPEN_TELEGRAM": a web link, after confirmation
  openInternalRoute,  // "OPEN_INTERNAL_ROUTE": one of a fixed set of screens
  openExternalUrl,    // "OPEN_EXTERNAL_URL": a web link, after confirmation
};

// The wire name of a type, and the type of a wire name (none for an unknown one).
QString appActionTypeName(AppActionType type);
std::optional<AppActionType> appActionTypeFromName(const QString& name);

// A typed action that arrives with a notification. Immutable once parsed; QML holds it as an
// opaque value (`appAction`) with read-only fields and hands it back to the dispatcher.
class AppAction {
  Q_GADGET
  QML_VALUE_TYPE(appAction)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitleText CONSTANT)
  Q_PROPERTY(QString type READ typeName CONSTANT)
  Q_PROPERTY(QString placement READ placement CONSTANT)
  Q_PROPERTY(qint64 priority READ priority CONSTANT)
  Q_PROPERTY(QDateTime endsAt READ endsAt CONSTANT)

 public:
  static constexpr int kMaxTitleLength = 160;  // in characters (code points)

  // A default action exists only for QML's value type; it is never dispatched (its expiry is
  // the epoch).
  AppAction() = default;

  // The action when `json` is acceptable at `now`: a known "type"; an expiry ("ends_at", or
  // "expires_at" when "ends_at" is absent) that is a date-time after `now`; a "starts_at" that,
  // when it is a date-time, is not after `now`; "enabled" not exactly false; "id" and "title"
  // non-empty texts, the title at most 160 characters. None otherwise.
  static std::optional<AppAction> parse(const QJsonValue& json, const QDateTime& now);

  const QString& title() const { return title_; }
  const std::optional<QString>& subtitle() const { return subtitle_; }
  QString subtitleText() const { return subtitle_.value_or(QString()); }
  AppActionType type() const { return type_; }
  QString typeName() const { return appActionTypeName(type_); }
  // A copy of the member "payload" when it was an object, else empty.
  const QJsonObject& payload() const { return payload_; }
  const QDateTime& endsAt() const { return endsAt_; }
  const QString& placement() const { return placement_; }
  qint64 priority() const { return priority_; }

  bool operator==(const AppAction&) const = default;

 private:
  QString title_;
  std::optional<QString> subtitle_;
  AppActionType type_ = AppActionType::openNotification;
  QJsonObject payload_;
  QDateTime endsAt_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  QString placement_;
  qint64 priority_ = 0;
};

}  // namespace zelmor

Q_DECLARE_METATYPE(zelmor::AppAction)
