#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

namespace zelmor {

// One running app per user. The first launch listens on a per-user local socket; a later launch
// hands its link (if any) to the running one and is told to exit.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxLinkBytes = 8192;

  explicit SingleInstance(QString serverName, QObject* parent = nullptr);

  // True when this process is the running instance. Otherwise `link` was handed over (when
  // given) and the caller should exit.
  bool claim(const std::optional<QUrl>& link);

  // The per-user socket name of this app.
  static QString defaultServerName();
  // The first start argument that is a link the app handles (zelmor:// or https://).
  static std::optional<QUrl> linkFromArguments(const QStringList& arguments);

 signals:
  void linkReceived(const QUrl& link);

 private:
  bool handOver(const std::optional<QUrl>& link);
  void accept();

  QString serverName_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace zelmor
