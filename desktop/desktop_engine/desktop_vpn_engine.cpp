#include "desktop/desktop_engine/desktop_vpn_engine.hpp"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <array>
#include <utility>

#include "core/api/engine_error.hpp"
#include "core/diagnostics/log.hpp"

namespace zelmor {

namespace {

const QString kUnavailable = QStringLiteral("DESKTOP_HELPER_UNAVAILABLE");
const QString kStopped = QStringLiteral("DESKTOP_HELPER_STOPPED");

// 32 bytes from the system's secure source as 64 lower-case hexadecimal characters, the form
// the bridge requires of a bootstrap token.
QString makeToken() {
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()),
                         static_cast<qsizetype>(sizeof(words)));
  return QString::fromLatin1(bytes.toHex());
}

std::optional<QString> codeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EngineError& coded) {
    return coded.code();
  } catch (...) {
  }
  return std::nullopt;
}

std::int64_t epochMilliseconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// One line of the bridge's log reply, written at its level. The bridge scrubbed it already; the
// app's log file scrubs every line again.
void writeBridgeLine(const BridgeLogLine& line) {
  const QString text = QStringLiteral("[%1] %2").arg(line.component, line.message);
  if (line.level == QLatin1String("error") || line.level == QLatin1String("warning")) {
    qCWarning(logEngine).noquote() << text;
  } else if (line.level == QLatin1String("debug")) {
    qCDebug(logEngine).noquote() << text;
  } else {
    qCInfo(logEngine).noquote() << text;
  }
}

}  // namespace

// One launch of the bridge: what the listener needs while it waits for the bridge to dial in.
struct DesktopVpnEngine::Launch {
  QString token;
  std::unique_ptr<QTcpServer> listener;
  std::vector<QPointer<QTcpSocket>> accepted;
  // The host's answer to "launch", then the bridge's hello with the token.
  std::shared_ptr<OneShotSignal> launched = OneShotSignal::make();
  std::shared_ptr<OneShotSignal> authenticated = OneShotSignal::make();
};

DesktopVpnEngine::DesktopVpnEngine(DesktopHost* host, Options options, QObject* parent)
    : VpnEngine(parent), host_(host), options_(std::move(options)) {}

DesktopVpnEngine::~DesktopVpnEngine() {
  dispose();
}

bool DesktopVpnEngine::expired(const ConnectionProfile& profile) const {
  return profile.expiresAt <= options_.utcNow();
}

QCoro::Task<> DesktopVpnEngine::startWithPolicy(ConnectionProfile profile, bool autoReconnect) {
  if (!profile.payload.startsWith(QLatin1String("vless://")) ||
      profile.payload.size() > kMaxPayloadLength) {
    throw EngineError(QStringLiteral("PROFILE_UNSUPPORTED"));
  }
  if (expired(profile)) throw ProfileExpired();

  const std::uint64_t generation = ++generation_;
  starting_ = true;
  ready_ = false;
  emitSnapshot(VpnSnapshot::inPhase(VpnPhase::preparing, profile.serverId));

  QPointer<DesktopVpnEngine> alive(this);
  std::exception_ptr failure;
  try {
    co_await open();
    if (!alive) co_return;
    if (generation != generation_) {
      starting_ = false;
      co_return;
    }
    if (expired(profile)) throw ProfileExpired();
    emitSnapshot(VpnSnapshot::inPhase(VpnPhase::connecting, profile.serverId));
    autoReconnect_ = autoReconnect;
    verifyFailures_ = 0;
    lastVerifiedAt_ = std::chrono::steady_clock::now();
    QJsonObject payload{
        {QStringLiteral("payload"), profile.payload},
        {QStringLiteral("server_id"), profile.serverId},
        {QStringLiteral("expires_at_ms"),
         static_cast<qint64>(epochMilliseconds(profile.expiresAt))},
    };
    const QJsonObject reply = co_await call(QStringLiteral("start"), std::move(payload));
    if (!alive) co_return;
    if (generation == generation_) accept(reply);
    starting_ = false;
    fetchLog();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (!alive) std::rethrow_exception(failure);
  qCWarning(logEngine).noquote() << "Start failed:" << failureForLog(failure);
  fetchLog();
  if (generation == generation_) {
    ready_ = false;
    emitSnapshot(VpnSnapshot::failed(codeOf(failure)));
  }
  starting_ = false;
  std::rethrow_exception(failure);
}

QCoro::Task<> DesktopVpnEngine::open() {
  std::shared_ptr<OneShotSignal> launching = launching_;
  if (!launching) {
    launching = OneShotSignal::make();
    launching_ = launching;
    // Runs on its own, so every start that arrives meanwhile shares this one launch.
    [](DesktopVpnEngine* self, std::shared_ptr<OneShotSignal> done) -> QCoro::Task<> {
      QPointer<DesktopVpnEngine> alive(self);
      try {
        co_await self->launch();
        if (alive && self->launching_ == done) self->launching_.reset();
        done->complete(Done{});
      } catch (...) {
        if (alive && self->launching_ == done) self->launching_.reset();
        done->fail(std::current_exception());
      }
    }(this, launching);
  }
  // Held here: a launch that ends at once has already cleared `launching_`.
  co_await launching->wait();
}

QCoro::Task<> DesktopVpnEngine::launch() {
  if (bridgeSocket_) co_return;
  QPointer<DesktopVpnEngine> alive(this);

  auto current = std::make_shared<Launch>();
  current->listener = std::make_unique<QTcpServer>();
  if (!current->listener->listen(QHostAddress::LocalHost, 0)) throw EngineError(kUnavailable);
  current->token = makeToken();

  // A private directory (owner-only, by QTemporaryDir) and a file only the user can read: the
  // token is what lets a process on this machine drive the tunnel.
  QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/zelmor-XXXXXX"));
  directory.setAutoRemove(true);
  if (!directory.isValid()) throw EngineError(kUnavailable);
  const QString path = directory.path() + QStringLiteral("/bootstrap.json");
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      throw EngineError(kUnavailable);
    }
    const QJsonObject content{{QStringLiteral("Port"), current->listener->serverPort()},
                              {QStringLiteral("Token"), current->token}};
    const QByteArray bytes = QJsonDocument(content).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size() || !file.flush()) throw EngineError(kUnavailable);
  }
  bootstrapPath_ = path;

  // Weak: the listener belongs to the launch, and the launch must not keep itself alive.
  connect(current->listener.get(), &QTcpServer::newConnection, this,
          [this, weak = std::weak_ptr<Launch>(current)] {
            const auto launch = weak.lock();
            if (!launch) return;
            while (QTcpSocket* socket = launch->listener->nextPendingConnection()) {
              acceptConnection(socket, launch);
            }
          });

  activeLaunch_ = current;
  std::exception_ptr failure;
  try {
    // The host's answer, bounded: a host that never answers must not hold the start forever.
    auto launched = current->launched;
    [](DesktopHost* host, QString bootstrap, std::shared_ptr<OneShotSignal> done) -> QCoro::Task<> {
      try {
        co_await host->launch(std::move(bootstrap));
        done->complete(Done{});
      } catch (...) {
        done->fail(std::current_exception());
      }
    }(host_, path, launched);
    launched->failAfter(options_.timing.launchTimeout, this);
    co_await launched->wait();
    if (!alive) co_return;

    current->authenticated->failAfter(options_.timing.connectBackTimeout, this);
    co_await current->authenticated->wait();
    if (!alive) co_return;

    if (!pollTimer_) {
      pollTimer_ = std::make_unique<QTimer>();
      connect(pollTimer_.get(), &QTimer::timeout, this, [this] { poll(); });
      pollTimer_->start(options_.timing.pollPeriod);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;

  // Whatever happened: no more connections, only the bridge's survives, and the bootstrap file
  // with its directory goes (QTemporaryDir removes it when it leaves this scope).
  if (activeLaunch_ == current) activeLaunch_.reset();
  current->listener->close();
  current->authenticated->fail(std::make_exception_ptr(EngineError(kStopped)));
  for (const auto& socket : std::exchange(current->accepted, {})) {
    if (socket && socket != bridgeSocket_) destroySocket(socket.data());
  }
  directory.remove();
  bootstrapPath_.clear();
  if (failure) {
    lost();
    std::rethrow_exception(failure);
  }
}

void DesktopVpnEngine::acceptConnection(QTcpSocket* socket, const std::shared_ptr<Launch>& launch) {
  // The listener may go before the bridge does; the engine owns every connection it accepted.
  socket->setParent(this);
  launch->accepted.emplace_back(socket);
  partialLines_[socket];
  QPointer<QTcpSocket> guarded(socket);
  QTimer::singleShot(options_.timing.authenticationTimeout, this, [this, guarded] {
    if (guarded && !authenticated_.contains(guarded.data())) destroySocket(guarded.data());
  });
  std::weak_ptr<Launch> weak = launch;
  connect(socket, &QTcpSocket::readyRead, this,
          [this, socket, weak] { readLines(socket, weak.lock()); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { connectionEnded(socket); });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { connectionEnded(socket); });
  if (socket->bytesAvailable() > 0) readLines(socket, launch);
}

void DesktopVpnEngine::readLines(QTcpSocket* socket, const std::shared_ptr<Launch>& launch) {
  QPointer<QTcpSocket> guarded(socket);
  while (guarded && partialLines_.contains(socket) && socket->bytesAvailable() > 0) {
    QByteArray& pending = partialLines_[socket];
    pending += socket->readAll();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      // Handling a line may complete a waiting call, whose coroutine runs right here and may end
      // this connection; the buffer is looked up again afterwards.
      if (!handleLine(socket, line, launch)) return;
      if (!guarded || !partialLines_.contains(socket)) return;
    }
    // A UTF-8 character takes at most 4 bytes: a buffer beyond that is a line over the limit.
    if (pending.size() > kMaxLineLength * 4) {
      destroySocket(socket);
      return;
    }
  }
}

bool DesktopVpnEngine::handleLine(QTcpSocket* socket, const QByteArray& bytes,
                                  const std::shared_ptr<Launch>& launch) {
  const std::optional<QJsonObject> parsed = readBridgeLine(bytes);
  if (!parsed) {
    destroySocket(socket);
    return false;
  }
  const QJsonObject& line = *parsed;

  if (!authenticated_.contains(socket)) {
    const bool waiting = launch && !launch->authenticated->done() && !bridgeSocket_;
    if (!waiting || line.value(QStringLiteral("token")).toString() != launch->token) {
      destroySocket(socket);
      return false;
    }
    authenticated_.insert(socket);
    bridgeSocket_ = socket;
    lastLogFetch_ = std::chrono::steady_clock::now();
    launch->authenticated->complete(Done{});
    return true;
  }

  BridgeReply parsedReply = readBridgeReply(line);
  const auto found = pendingReplies_.find(parsedReply.id);
  if (found == pendingReplies_.end()) return true;  // nobody waits for it (any more)
  auto reply = found->second;
  pendingReplies_.erase(found);
  if (parsedReply.errorCode) {
    reply->fail(std::make_exception_ptr(EngineError(*parsedReply.errorCode)));
  } else {
    reply->complete(std::move(parsedReply.data));
  }
  return true;
}

void DesktopVpnEngine::connectionEnded(QTcpSocket* socket) {
  if (!partialLines_.contains(socket)) return;
  const bool wasBridge = socket == bridgeSocket_;
  partialLines_.erase(socket);
  authenticated_.erase(socket);
  socket->disconnect(this);
  socket->deleteLater();
  if (wasBridge) lost();
}

void DesktopVpnEngine::destroySocket(QTcpSocket* socket) {
  const bool wasBridge = socket == bridgeSocket_;
  partialLines_.erase(socket);
  authenticated_.erase(socket);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  if (wasBridge) bridgeSocket_ = nullptr;
}

QCoro::Task<QJsonObject> DesktopVpnEngine::call(QString method, QJsonObject payload) {
  QPointer<QTcpSocket> seen = bridgeSocket_;
  if (!seen) throw EngineError(kUnavailable);
  const std::int64_t id = ++nextRequestId_;
  auto reply = OneShot<QJsonObject>::make();
  pendingReplies_[id] = reply;

  // Writes go into the socket's buffer at once and in call order, which is the order the bridge
  // reads them; a failed write fails only its own call.
  QJsonObject request = std::move(payload);
  request.insert(QStringLiteral("id"), static_cast<qint64>(id));
  request.insert(QStringLiteral("method"), method);
  const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
  if (bridgeSocket_ != seen || !seen) {
    reply->fail(std::make_exception_ptr(EngineError(kStopped)));
  } else if (seen->write(line) != line.size()) {
    reply->fail(std::make_exception_ptr(EngineError(kStopped)));
  } else {
    seen->flush();
  }
  reply->failAfter(options_.timing.replyTimeout, this);

  QPointer<DesktopVpnEngine> alive(this);
  std::exception_ptr failure;
  QJsonObject data;
  try {
    data = co_await reply->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive) {
    const auto found = pendingReplies_.find(id);
    if (found != pendingReplies_.end() && found->second == reply) pendingReplies_.erase(found);
  }
  if (failure) std::rethrow_exception(failure);
  co_return data;
}

void DesktopVpnEngine::accept(const QJsonObject& data) {
  BridgeState state = readBridgeState(data);
  ready_ = state.ready;
  emitSnapshot(std::move(state.snapshot));
}

QCoro::Task<> DesktopVpnEngine::poll() {
  if (polling_ || starting_ || !bridgeSocket_) co_return;
  polling_ = true;
  const std::uint64_t generation = generation_;
  QPointer<DesktopVpnEngine> alive(this);
  try {
    QJsonObject reply = co_await call(QStringLiteral("snapshot"));
    if (!alive) co_return;
    if (generation == generation_) {
      const bool bridgeReady = reply.value(QStringLiteral("ready")).toBool(false);
      const auto now = std::chrono::steady_clock::now();
      bool finished = false;
      if (bridgeReady && now - lastVerifiedAt_ >= options_.timing.checkInterval) {
        lastVerifiedAt_ = now;
        const bool ok = options_.verifier ? co_await options_.verifier() : true;
        if (!alive) co_return;
        if (generation != generation_) {
          finished = true;
        } else {
          verifyFailures_ = ok ? 0 : verifyFailures_ + 1;
          if (!ok && !autoReconnect_ && verifyFailures_ >= 2) {
            co_await call(QStringLiteral("stop"));
            if (!alive) co_return;
            ready_ = false;
            emitSnapshot(VpnSnapshot::failed(QStringLiteral("TUNNEL_UNREACHABLE")));
            finished = true;
          }
        }
      }
      if (!finished) {
        if (verifyFailures_ > 0 && bridgeReady) {
          reply.insert(QStringLiteral("phase"), QStringLiteral("reconnecting"));
        }
        const VpnPhase before = lastSnapshot_.phase;
        accept(reply);
        if (lastSnapshot_.phase != before || now - lastLogFetch_ >= options_.timing.logPeriod) {
          fetchLog();
        }
      }
    }
  } catch (...) {
    if (alive && generation == generation_) lost();
  }
  if (alive) polling_ = false;
}

void DesktopVpnEngine::lost() {
  // Failing a waiting call resumes its coroutine right here, and a poll that fails runs lost()
  // itself; once is enough.
  if (losing_) return;
  losing_ = true;
  if (bridgeSocket_) destroySocket(bridgeSocket_.data());
  bridgeSocket_ = nullptr;
  ready_ = false;
  pollTimer_.reset();
  auto waiting = std::exchange(pendingReplies_, {});
  for (auto& [id, reply] : waiting) reply->fail(std::make_exception_ptr(EngineError(kStopped)));
  if (lastSnapshot_.phase != VpnPhase::disconnected) {
    emitSnapshot(VpnSnapshot::failed(kStopped));
  }
  losing_ = false;
}

QCoro::Task<> DesktopVpnEngine::stop() {
  ++generation_;
  ready_ = false;
  QPointer<DesktopVpnEngine> alive(this);
  if (bridgeSocket_) {
    co_await call(QStringLiteral("stop"));
    if (!alive) co_return;
    fetchLog();
  }
  emitSnapshot(VpnSnapshot::idle());
}

QCoro::Task<> DesktopVpnEngine::fetchLog() {
  if (fetchingLog_ || !bridgeSocket_) co_return;
  fetchingLog_ = true;
  lastLogFetch_ = std::chrono::steady_clock::now();
  QPointer<DesktopVpnEngine> alive(this);
  try {
    const QJsonObject reply = co_await call(QStringLiteral("log"));
    const BridgeLog log = readBridgeLog(reply);
    for (const BridgeLogLine& line : log.lines) writeBridgeLine(line);
    if (log.dropped > 0) qCWarning(logEngine) << log.dropped << "bridge log lines were lost";
  } catch (...) {
    // The bridge has gone (its end is reported by the poll) or is too old to keep a log.
    qCDebug(logEngine).noquote() << "Bridge log not fetched:"
                                 << failureForLog(std::current_exception());
  }
  if (alive) fetchingLog_ = false;
}

void DesktopVpnEngine::emitSnapshot(VpnSnapshot snapshot) {
  lastSnapshot_ = std::move(snapshot);
  if (!closed_) emit snapshotPublished(lastSnapshot_);
}

void DesktopVpnEngine::dispose() {
  if (closed_) return;
  lastSnapshot_ = VpnSnapshot::idle();
  closed_ = true;
  // A launch still waiting ends now and cleans up after itself (listener, bootstrap file).
  if (auto current = activeLaunch_) {
    current->launched->fail(std::make_exception_ptr(EngineError(kStopped)));
    current->authenticated->fail(std::make_exception_ptr(EngineError(kStopped)));
  }
  lost();
}

}  // namespace zelmor
