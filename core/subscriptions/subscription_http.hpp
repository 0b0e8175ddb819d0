#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <utility>

#include <qcoro/qcorotask.h>

namespace zelmor {

using HttpHeaders = QMap<QByteArray, QByteArray>;  // names in lower case
using RequestHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpHead {
  int status = 0;
  HttpHeaders headers;
};

// Takes a response as it arrives. The client calls head() once the status and headers are in
// and, only when that answered true, piece() for each part of the body as it is read; a piece()
// that answers false ends the exchange there. The caller decides caps and refusals, so every
// client applies the same ones.
class ResponseReader {
 public:
  virtual ~ResponseReader() = default;
  virtual bool head(const HttpHead& head) = 0;
  virtual bool piece(QByteArrayView bytes) = 0;
};

// Ends an exchange from outside (the download's overall time limit). A client that sees it ends
// the request in flight and fails with SubscriptionFailure("network").
class AbortSignal : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool aborted() const { return aborted_; }
  void abort() {
    if (aborted_) return;
    aborted_ = true;
    emit abortRequested();
  }
 signals:
  void abortRequested();

 private:
  bool aborted_ = false;
};

// One-shot completion that a coroutine can wait for while callbacks finish the work.
class Completion : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool done() const { return done_; }
  void finish() {
    if (done_) return;
    done_ = true;
    emit finished();
  }
  // Returns at once when already finished.
  QCoro::Task<> wait();
 signals:
  void finished();

 private:
  bool done_ = false;
};

// The HTTP client that subscriptions are downloaded with: one GET per call, no automatic
// redirects. Returns the head once the exchange has ended (the body went to the reader).
// Failures of the exchange itself are SubscriptionFailure ("network", and "invalid_url" for
// addresses a client refuses).
class SubscriptionHttp {
 public:
  virtual ~SubscriptionHttp() = default;
  virtual QCoro::Task<HttpHead> get(QUrl url, RequestHeaders headers, ResponseReader& reader,
                                    AbortSignal& abort) = 0;
};

}  // namespace zelmor
