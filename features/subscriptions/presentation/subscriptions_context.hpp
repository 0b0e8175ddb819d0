#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>

#include "features/subscriptions/domain/subscriptions_controller.hpp"

class QQmlEngine;
class QJSEngine;

namespace zelmor {

// What the subscriptions screens read besides the app context: this feature's own holders, reached
// in QML as the singleton `Subscriptions` of this module. The app builds the holders and installs
// this object (installSingleton) before any QML loads; each getter builds its holder on first use.
class SubscriptionsContext : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Subscriptions)
  QML_SINGLETON
  Q_PROPERTY(zelmor::SubscriptionsController* subscriptions READ subscriptions CONSTANT)

 public:
  struct Getters {
    std::function<SubscriptionsController*()> subscriptions;
  };

  explicit SubscriptionsContext(Getters getters, QObject* parent = nullptr)
      : QObject(parent), getters_(std::move(getters)) {}

  // The QML singleton factory: hands out the object installed on that engine.
  static SubscriptionsContext* create(QQmlEngine* qml, QJSEngine* js);

  // The local subscriptions and their operations.
  SubscriptionsController* subscriptions() const { return getters_.subscriptions(); }

 private:
  Getters getters_;
};

}  // namespace zelmor
