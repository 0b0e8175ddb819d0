#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

#include "core/settings/app_preferences.hpp"

namespace zelmor {

class AuthController;

// favoritesProvider: the favourite server ids of the current scope (the signed-in user's id,
// or "local" while nobody is signed in). Built once the sign-in state is known and rebuilt when
// the user changes, so favourites chosen while signed out stay with "local".
class FavoritesController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(QStringList ids READ idList NOTIFY changed)

 public:
  FavoritesController(std::shared_ptr<AppPreferences> preferences, AuthController* auth,
                      QObject* parent = nullptr);

  // None until the sign-in state is known.
  const std::optional<QSet<QString>>& value() const { return value_; }
  QString scope() const;

  Q_INVOKABLE void toggle(const QString& serverId);
  Q_INVOKABLE bool contains(const QString& serverId) const {
    return value_ && value_->contains(serverId);
  }
  QStringList idList() const;

 signals:
  void changed();

 private:
  void rebuild();

  std::shared_ptr<AppPreferences> preferences_;
  QPointer<AuthController> auth_;
  std::optional<QString> builtFor_;
  std::optional<QSet<QString>> value_;
};

}  // namespace zelmor
