#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "../event_wait.hpp"
#include "core/api/engine_error.hpp"
#include "core/connection/vpn_engine.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "desktop/desktop_engine/desktop_host.hpp"

namespace zelmor::test {

using namespace std::chrono_literals;

// The app's log file while a test runs: everything logged meanwhile, scrubbed, as the user
// would send it.
struct AppLog {
  QTemporaryDir dir;
  Diagnostics diagnostics{dir.path() + QStringLiteral("/logs"), [](const QUrl&) { return true; }};
  QString text() const {
    QFile file(diagnostics.logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
};

// Spins the event loop until `done` holds or `limit` passes; true when it held.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() >= limit.count()) return false;
    handleOrWaitForEvents(20);
  }
  return true;
}

// Lets queued work run for a while.
inline void spin(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < duration.count()) {
    handleOrWaitForEvents(10);
  }
}
inline void spin(int ms) {
  spin(std::chrono::milliseconds(ms));
}

// A task started now and run on the event loop; its end is read later.
template <typename T = void>
struct Running {
  bool done = false;
  std::exception_ptr error;

  // The code of an EngineError it ended with, or none.
  std::optional<QString> errorCode() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const EngineError& e) {
      return e.code();
    } catch (...) {
    }
    return std::nullopt;
  }
  template <typename E>
  bool failedWith() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
    }
    return false;
  }
};

inline std::shared_ptr<Running<>> start(QCoro::Task<> task) {
  auto state = std::make_shared<Running<>>();
  [](QCoro::Task<> t, std::shared_ptr<Running<>> s) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
  }(std::move(task), state);
  return state;
}

// Runs a task to its end (bounded) and hands back how it ended.
inline std::shared_ptr<Running<>> finish(QCoro::Task<> task,
                                         std::chrono::milliseconds limit = 60s) {
  auto state = start(std::move(task));
  if (!waitUntil([&] { return state->done; }, limit)) throw std::runtime_error("task did not end");
  return state;
}

// Runs a task that gives a value to its end (bounded) and hands the value back.
template <typename T>
T finishValue(QCoro::Task<T> task, std::chrono::milliseconds limit = 60s) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
    try {
      v = co_await std::move(t);
    } catch (...) {
      e = std::current_exception();
    }
    d = true;
  }(std::move(task), value, error, done);
  if (!waitUntil([&] { return done; }, limit)) throw std::runtime_error("task did not end");
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Every snapshot an engine publishes, in order, from the moment of subscription.
class SnapshotLog : public QObject {
 public:
  explicit SnapshotLog(VpnEngine& engine) {
    engine.observeState(this, [this](const VpnSnapshot& s) { snapshots.push_back(s); });
  }
  std::vector<VpnPhase> phases() const {
    std::vector<VpnPhase> out;
    for (const auto& s : snapshots) out.push_back(s.phase);
    return out;
  }
  const VpnSnapshot& last() const { return snapshots.back(); }
  std::vector<VpnSnapshot> snapshots;
};

inline QJsonObject readJsonFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// The bridge's side of the control protocol inside the test process, for faults a real bridge
// never shows: it dials the port of a bootstrap file, sends a hello and answers each request
// with what `answer` returns (no line when it returns none).
class FakeBridge : public QObject {
 public:
  using Answer = std::function<std::optional<QByteArray>(const QJsonObject& request)>;

  FakeBridge(quint16 port, const QString& token, Answer answer) : answer_(std::move(answer)) {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
      buffer_ += socket_->readAll();
      qsizetype end;
      while ((end = buffer_.indexOf('\n')) >= 0) {
        const QJsonObject request = QJsonDocument::fromJson(buffer_.left(end)).object();
        buffer_.remove(0, end + 1);
        requests.push_back(request);
        if (auto line = answer_(request)) send(*line);
      }
    });
    socket_->connectToHost(QStringLiteral("127.0.0.1"), port);
    socket_->waitForConnected(5000);
    send(QJsonDocument(QJsonObject{{QStringLiteral("token"), token}})
             .toJson(QJsonDocument::Compact));
  }

  void send(const QByteArray& line) {
    socket_->write(line + '\n');
    socket_->flush();
  }
  // The process dying: the connection closes.
  void die() { socket_->abort(); }
  bool connected() const { return socket_->state() == QAbstractSocket::ConnectedState; }

  std::vector<QJsonObject> requests;

 private:
  Answer answer_;
  QTcpSocket* socket_;
  QByteArray buffer_;
};

// A snapshot reply for `request` as the bridge writes it.
inline QByteArray snapshotReply(const QJsonObject& request, const QString& phase,
                                const QString& serverId = {}, qint64 elapsedMs = 0) {
  const bool connected = phase == QLatin1String("connected");
  const QJsonObject data{{QStringLiteral("bridge_version"), 1},
                         {QStringLiteral("phase"), phase},
                         {QStringLiteral("server_id"), serverId},
                         {QStringLiteral("elapsed_ms"), elapsedMs},
                         {QStringLiteral("ready"), connected}};
  return QJsonDocument(QJsonObject{{QStringLiteral("id"), request.value(QStringLiteral("id"))},
                                   {QStringLiteral("data"), data}})
      .toJson(QJsonDocument::Compact);
}

// A host for tests: records every bootstrap file it is handed (its content while it exists), and
// runs `onLaunch`, which may start a fake bridge, a real one, or nothing.
class RecordingHost : public DesktopHost {
 public:
  using OnLaunch = std::function<QCoro::Task<>(const QString& bootstrap)>;
  explicit RecordingHost(OnLaunch onLaunch) : onLaunch_(std::move(onLaunch)) {}

  QCoro::Task<> launch(QString bootstrapPath) override {
    paths.push_back(bootstrapPath);
    contents.push_back(readJsonFile(bootstrapPath));
    co_await onLaunch_(bootstrapPath);
  }
  std::optional<QString> helperPath() const override { return std::nullopt; }

  std::vector<QString> paths;
  std::vector<QJsonObject> contents;

 private:
  OnLaunch onLaunch_;
};

}  // namespace zelmor::test
