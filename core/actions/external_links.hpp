#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>
#include <functional>

#include "core/actions/link_policy.hpp"

namespace zelmor {

// What screens use to open web links: only links that the link policy accepts are handed to
// the system's link launcher.
class ExternalLinks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")

 public:
  using Launcher = std::function<bool(const QUrl&)>;

  // `launcher` opens a link with the system; false when it could not.
  ExternalLinks(LinkPolicy policy, Launcher launcher, QObject* parent = nullptr);

  Q_INVOKABLE bool isExternal(const QUrl& link) const { return policy_.external(link); }
  // Opens an allowed link; false when the policy refuses it or the system cannot open it.
  Q_INVOKABLE bool open(const QUrl& link);
  // Opens a link to our bot (sign-in or checkout); refuses anything else.
  Q_INVOKABLE bool openBotLink(const QUrl& link);

 private:
  LinkPolicy policy_;
  Launcher launcher_;
};

}  // namespace zelmor
