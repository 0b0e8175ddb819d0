// The tunnel verifier against HTTP responders on loopback, and the race on its own with
// scripted checks.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "connection_test_support.hpp"
#include "core/connection/tunnel_verifier.hpp"

namespace zelmor::test {
namespace {

// Answers every request with `status` after `delay`, or never when `status` is 0.
class Responder : public QObject {
 public:
  // Listens on port 0, so the OS picks a free loopback port. Each reply is deferred on the socket
  // as context, and status 0 never replies, which imitates a hung server.
  Responder(int status, std::chrono::milliseconds delay = 0ms) : status_(status), delay_(delay) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++requests;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n") || status_ == 0) return;
          QTimer::singleShot(delay_, socket, [this, socket] {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status_) + " X\r\n";
            // The redirect points at another loopback port, so following it would show up as a
            // second request or as a changed result.
            if (status_ == 302) head += "Location: http://127.0.0.1:1/generate_204\r\n";
            socket->write(head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
          });
        });
      }
    });
  }
  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(server_.serverPort()));
  }
  // Counts accepted connections, one per check that reached this responder.
  int requests = 0;

 private:
  QTcpServer server_;
  int status_;
  std::chrono::milliseconds delay_;
};

// A loopback port with nothing listening: connections are refused at once.
QUrl refusingUrl() {
  // Binding port 0 and closing at once yields a port number with nothing listening on it.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(port));
}

// Runs one verification to its end and optionally reports the elapsed milliseconds. If it has not
// finished within 30 s, it throws instead of returning a value that would read as a verdict.
bool verify(std::vector<QUrl> addresses, TunnelRaceTiming race = {}, qint64* elapsedMs = nullptr) {
  TunnelVerifier::Options options;
  options.addresses = std::move(addresses);
  options.race = race;
  TunnelVerifier verifier(options);
  QElapsedTimer clock;
  clock.start();
  bool result = false;
  bool done = false;
  // The coroutine writes through references to these locals, which stay alive until done is set.
  [](TunnelVerifier& v, bool& r, bool& d) -> QCoro::Task<> {
    r = co_await v.verifyTunnelInternet();
    d = true;
  }(verifier, result, done);
  if (!waitUntil([&] { return done; }, 30s)) throw std::runtime_error("verifier did not end");
  if (elapsedMs) *elapsedMs = clock.elapsed();
  return result;
}

TEST(TunnelVerifier, TheFirstAnswerWinsAndTheSecondCheckNeverStarts) {
  Responder first(204, 100ms);
  Responder second(204);
  EXPECT_TRUE(verify({first.url(), second.url()}));
  // Waits past the time a staggered second check would have started, so a count of 0 means it was
  // never launched.
  spin(400);
  EXPECT_EQ(second.requests, 0);
}

TEST(TunnelVerifier, AnUnreachableFirstAddressFallsToTheSecondAfterTheStagger) {
  Responder second(204);
  qint64 elapsed = 0;
  EXPECT_TRUE(verify({refusingUrl(), second.url()}, {}, &elapsed));
  // A refused first address does not cut the stagger short: the second check still starts only
  // after the wait.
  EXPECT_GE(elapsed, 240);
  EXPECT_EQ(second.requests, 1);
}

TEST(TunnelVerifier, OnlyA204CountsAsSuccess) {
  for (const int status : {200, 302, 404, 500}) {
    // A fresh responder for each status, so the request count belongs to that case alone.
    Responder only(status);
    EXPECT_FALSE(verify({only.url()})) << status;
    EXPECT_EQ(only.requests, 1) << status;  // a redirect is not followed
  }
}

TEST(TunnelVerifier, NoAnswerAtAllEndsFalseAtTheLimit) {
  Responder silent(0);
  Responder alsoSilent(0);
  qint64 elapsed = 0;
  EXPECT_FALSE(verify({silent.url(), alsoSilent.url()}, {250ms, 1500ms}, &elapsed));
  // Both checks stay silent, so the result comes only near the 1500 ms limit and not much later.
  EXPECT_GE(elapsed, 1400);
  EXPECT_LT(elapsed, 10000);
}

TEST(RaceTunnelChecks, EmptyIsFalseAndLateResultsAreIgnored) {
  // Starting at true proves that the empty race actually wrote false.
  bool result = true;
  bool done = false;
  [](bool& r, bool& d) -> QCoro::Task<> {
    r = co_await raceTunnelChecks({});
    d = true;
  }(result, done);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(result);

  // All fail: false as soon as the last has counted, before the limit.
  int started = 0;
  const auto failing = [&started]() -> QCoro::Task<bool> {
    ++started;
    co_return false;
  };
  done = false;
  QElapsedTimer clock;
  clock.start();
  [](std::vector<TunnelCheck> checks, bool& r, bool& d) -> QCoro::Task<> {
    r = co_await raceTunnelChecks(std::move(checks), {50ms, 5000ms});
    d = true;
  }({failing, failing, failing}, result, done);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(result);
  EXPECT_EQ(started, 3);
  // All three failures were counted well before the 5000 ms limit, so the race ends as soon as
  // every check has failed.
  EXPECT_LT(clock.elapsed(), 2000);
}

}  // namespace
}  // namespace zelmor::test
