#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zelmor {

// The stack of app locations ("/accounts/acc-1", "/servers?category=gaming"). A location either
// replaces the whole stack or is stacked on top of it and closed again with back. Which screen a
// location shows is the app's business (its route table); features and the core only name
// locations.
class Navigation : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(QString path READ path NOTIFY locationChanged)
  Q_PROPERTY(int depth READ depth NOTIFY locationChanged)
  // Back leads somewhere: to the page under this one, or home from a page that is not a rail
  // destination (one reached by replace, such as a sign-in that failed).
  Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY locationChanged)

 public:
  enum class Mode { Replace, Push, Pop };
  Q_ENUM(Mode)

  static constexpr const char* kInitialLocation = "/";

  // Whether a path is a rail destination, a page that stands on its own without Back.
  using RailDestination = std::function<bool(const QString& path)>;

  // Without a rule only the initial location is a rail destination.
  explicit Navigation(RailDestination isRailDestination = {}, QObject* parent = nullptr);

  QString location() const { return stack_.back(); }
  // The location's path without its query ("/servers" for "/servers?category=gaming").
  QString path() const;
  int depth() const { return static_cast<int>(stack_.size()); }
  bool canGoBack() const;
  // The stacked locations from the bottom to the top.
  Q_INVOKABLE QStringList locations() const;

  // Replaces the current location (and everything stacked under it).
  Q_INVOKABLE void go(const QString& location);
  // Stacks a location on top of the current one.
  Q_INVOKABLE void push(const QString& location);
  // Closes the top location; false when only one is left.
  Q_INVOKABLE bool pop();
  // Back (the button and Esc): closes the top page, or goes home from a lone page that is not a
  // rail destination; false when there is nowhere to go.
  Q_INVOKABLE bool back();

 signals:
  // `location` is the top location after the change.
  void navigated(const QString& location, zelmor::Navigation::Mode mode);
  void locationChanged();

 private:
  RailDestination isRailDestination_;
  std::vector<QString> stack_;
};

}  // namespace zelmor
