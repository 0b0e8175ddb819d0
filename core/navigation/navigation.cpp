/*
 * Keeps a stack of location strings that starts at the initial location. go replaces the whole
 * stack, push adds one entry and pop removes the top one, and each change emits locationChanged
 * and then navigated with its mode. back pops when it can; otherwise it falls back to the initial
 * location, unless the current path is a rail destination.
 */
#include "core/navigation/navigation.hpp"

#include <QUrl>

#include <utility>

namespace zelmor {

Navigation::Navigation(RailDestination isRailDestination, QObject* parent)
    : QObject(parent),
      isRailDestination_(std::move(isRailDestination)),
      stack_{QString::fromLatin1(kInitialLocation)} {}

QString Navigation::path() const {
  // Only the path part is taken, so a query or fragment does not affect the rail check in
  // canGoBack.
  return QUrl(location()).path(QUrl::FullyEncoded);
}

bool Navigation::canGoBack() const {
  if (stack_.size() > 1) return true;
  const QString current = path();
  const bool rail =
      isRailDestination_ ? isRailDestination_(current) : current == QLatin1String(kInitialLocation);
  return !rail;
}

bool Navigation::back() {
  if (pop()) return true;
  if (!canGoBack()) return false;
  go(QString::fromLatin1(kInitialLocation));
  return true;
}

QStringList Navigation::locations() const {
  return QStringList(stack_.begin(), stack_.end());
}

void Navigation::go(const QString& location) {
  stack_.assign(1, location);
  emit locationChanged();
  emit navigated(location, Mode::Replace);
}

void Navigation::push(const QString& location) {
  stack_.push_back(location);
  emit locationChanged();
  emit navigated(location, Mode::Push);
}

bool Navigation::pop() {
  if (stack_.size() < 2) return false;
  stack_.pop_back();
  emit locationChanged();
  emit navigated(location(), Mode::Pop);
  return true;
}

}  // namespace zelmor
