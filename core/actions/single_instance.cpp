#include "core/actions/single_instance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>

namespace zelmor {

namespace {

constexpr int kHandOverTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

QString SingleInstance::defaultServerName() {
  // Per user: the home directory identifies the account on both platforms.
  const QByteArray digest =
      QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("zelmor-client-") + QString::fromLatin1(digest.left(16));
}

std::optional<QUrl> SingleInstance::linkFromArguments(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].size() > kMaxLinkBytes) continue;
    const QUrl url(arguments[i], QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == u"zelmor" || url.scheme() == u"https")) return url;
  }
  return std::nullopt;
}

bool SingleInstance::claim(const std::optional<QUrl>& link) {
  if (handOver(link)) return false;
  server_ = std::make_unique<QLocalServer>();
  // Only this user may hand links over.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName_)) {
    // Nobody answered above, so the name is left over from a crashed run.
    QLocalServer::removeServer(serverName_);
    if (!server_->listen(serverName_)) return true;  // run without hand-over rather than not at all
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

bool SingleInstance::handOver(const std::optional<QUrl>& link) {
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(kHandOverTimeoutMs)) return false;
  if (link) {
    socket.write(link->toEncoded().left(kMaxLinkBytes) + '\n');
    socket.waitForBytesWritten(kHandOverTimeoutMs);
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) {
    socket.waitForDisconnected(kHandOverTimeoutMs);
  }
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* raw = server_->nextPendingConnection()) {
    QPointer<QLocalSocket> socket(raw);
    raw->setParent(this);
    raw->setReadBufferSize(kMaxLinkBytes + 1);
    const auto take = [this, socket] {
      if (!socket) return;
      const QByteArray data = socket->readAll();
      socket->deleteLater();
      const qsizetype end = data.indexOf('\n');
      if (end < 0 || end > kMaxLinkBytes) return;
      const QUrl url = QUrl::fromEncoded(data.left(end), QUrl::StrictMode);
      if (url.isValid()) emit linkReceived(url);
    };
    // The sender writes one line and disconnects; whatever it sent is read then.
    connect(raw, &QLocalSocket::disconnected, this, take);
    if (raw->state() != QLocalSocket::ConnectedState) take();
  }
}

}  // namespace zelmor
