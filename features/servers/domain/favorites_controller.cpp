/*
 * Keeps the favourite set of the current scope in memory and in preferences. Auth state changes
 * trigger rebuild, which loads each scope's set once, and toggle writes the changed set back under
 * the current scope.
 */
#include "features/servers/domain/favorites_controller.hpp"

#include <algorithm>

#include "core/auth/auth_controller.hpp"

namespace zelmor {

FavoritesController::FavoritesController(std::shared_ptr<AppPreferences> preferences,
                                         AuthController* auth, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), auth_(auth) {
  connect(auth, &AsyncStateHolder::stateChanged, this, &FavoritesController::rebuild);
  rebuild();
}

QString FavoritesController::scope() const {
  return auth_ && auth_->signedIn() ? auth_->userId() : QStringLiteral("local");
}

void FavoritesController::rebuild() {
  // The sign-in state is known once the first restore has finished.
  if (!auth_ || (!auth_->state().hasValue() && !auth_->state().hasError())) return;
  const QString current = scope();
  // Auth changes that leave the scope the same do not reload the set.
  if (builtFor_ == current) return;
  builtFor_ = current;
  value_ = preferences_->favorites(current);
  emit changed();
}

void FavoritesController::toggle(const QString& serverId) {
  // Before the first build, the set counts as empty.
  QSet<QString> next = value_.value_or(QSet<QString>());
  if (next.contains(serverId)) {
    next.remove(serverId);
  } else {
    next.insert(serverId);
  }
  preferences_->setFavorites(scope(), next);
  value_ = std::move(next);
  emit changed();
}

QStringList FavoritesController::idList() const {
  if (!value_) return {};
  QStringList ids(value_->begin(), value_->end());
  // Sorted because QSet order is unspecified, which gives QML a stable list.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace zelmor
