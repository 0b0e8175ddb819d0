#pragma once

#include <QUrl>
#include <memory>

#include "core/async/async_state_holder.hpp"
#include "core/remote_config/config_repository.hpp"

namespace zelmor {

// remoteConfigProvider: the configuration in use, loaded on first read and again on reload().
// QML reads the flags and texts it shows; C++ consumers await current().
class RemoteConfigHolder : public AsyncHolder<RemoteConfig> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool maintenance READ maintenance NOTIFY stateChanged)
  Q_PROPERTY(QString maintenanceMessage READ maintenanceMessage NOTIFY stateChanged)
  Q_PROPERTY(QUrl supportUrl READ supportUrl NOTIFY stateChanged)
  Q_PROPERTY(QString supportTitle READ supportTitle NOTIFY stateChanged)
  Q_PROPERTY(QString supportBody READ supportBody NOTIFY stateChanged)
  Q_PROPERTY(QString supportButton READ supportButton NOTIFY stateChanged)
  Q_PROPERTY(QString promoTitle READ promoTitle NOTIFY stateChanged)
  Q_PROPERTY(QString promoBody READ promoBody NOTIFY stateChanged)
  Q_PROPERTY(QUrl promoUrl READ promoUrl NOTIFY stateChanged)

 public:
  explicit RemoteConfigHolder(std::shared_ptr<ConfigRepository> repository,
                              QObject* parent = nullptr);

  // The configuration of the current (or a fresh) load; never fails.
  QCoro::Task<RemoteConfig> current();
  void reload() override;

  // The JSON name of a feature ("smart_connect"); unknown names are off.
  Q_INVOKABLE bool enabled(const QString& feature) const;

  bool maintenance() const { return config().maintenance; }
  QString maintenanceMessage() const { return config().maintenanceMessage.value_or(QString()); }
  QUrl supportUrl() const { return config().supportUrl.value_or(QUrl()); }
  QString supportTitle() const { return config().supportTitle.value_or(QString()); }
  QString supportBody() const { return config().supportBody.value_or(QString()); }
  QString supportButton() const { return config().supportButton.value_or(QString()); }
  QString promoTitle() const { return config().promoTitle.value_or(QString()); }
  QString promoBody() const { return config().promoBody.value_or(QString()); }
  QUrl promoUrl() const { return config().promoUrl.value_or(QUrl()); }

 private:
  const RemoteConfig& config() const;

  std::shared_ptr<ConfigRepository> repository_;
  RemoteConfig fallback_ = RemoteConfig::builtInDefault();
  bool started_ = false;
};

}  // namespace zelmor
