#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace zelmor {

// What a location resolves to: the screen to build (a QML type of the Zelmor module), its
// parameters, and whether it switches without a page transition. An unknown location resolves
// to the error page.
struct RouteMatch {
  QString path;
  QString screen;
  QVariantMap params;
  bool instant = false;
  bool found = false;

  QVariantMap toVariant() const;
};

// Every screen of the app is reached by path. Locations either replace the whole stack of pages
// or are stacked on top of it (closed again with back). The page frame (AppShell) renders the
// stack; everything else only names paths.
class AppRouter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(QString path READ path NOTIFY locationChanged)
  Q_PROPERTY(int depth READ depth NOTIFY locationChanged)

 public:
  enum class Mode { Replace, Push, Pop };
  Q_ENUM(Mode)

  explicit AppRouter(QObject* parent = nullptr);

  static RouteMatch resolve(const QString& location);
  static constexpr const char* kInitialLocation = "/";

  QString location() const { return stack_.back(); }
  QString path() const;
  int depth() const { return static_cast<int>(stack_.size()); }
  // Resolved pages from the bottom of the stack to the top.
  Q_INVOKABLE QVariantList pages() const;
  Q_INVOKABLE QVariantMap resolveLocation(const QString& location) const {
    return resolve(location).toVariant();
  }

  // Replaces the current location (and everything stacked under it).
  Q_INVOKABLE void go(const QString& location);
  // Stacks a page on top of the current one.
  Q_INVOKABLE void push(const QString& location);
  // Closes the top page; false when only one is left.
  Q_INVOKABLE bool pop();

 signals:
  // `page` is the resolved top page after the change.
  void navigated(QVariantMap page, zelmor::AppRouter::Mode mode);
  void locationChanged();

 private:
  std::vector<QString> stack_;
};

}  // namespace zelmor
