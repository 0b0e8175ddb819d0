#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <functional>

namespace zelmor::test {

// One request as the test server read it.
struct ServedRequest {
  QByteArray method;
  QByteArray target;                     // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

// What the server writes back: raw bytes (status line, headers, body). With `stall` the
// connection stays open after writing, as a server that hangs mid-response.
struct ServedResponse {
  QByteArray raw;
  bool stall = false;
  int delayMs = 0;  // written this long after the request arrived
};

ServedResponse jsonResponse(int status, const QByteArray& body, const QByteArray& extraHeaders = {},
                            const QByteArray& contentType = "application/json");

// A real HTTPS/1.1 server on 127.0.0.1 for transport tests, with a certificate from a fresh
// throw-away CA. Runs on the test's event loop.
class ApiTestServer : public QTcpServer {
 public:
  using Handler = std::function<ServedResponse(const ServedRequest&)>;

  explicit ApiTestServer(Handler handler);

  quint16 serverPort() const { return QTcpServer::serverPort(); }
  const QSslCertificate& caCertificate() const { return ca_; }
  const QList<ServedRequest>& requests() const { return requests_; }
  int connections() const { return connections_; }
  void setHandler(Handler handler) { handler_ = std::move(handler); }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  Handler handler_;
  QSslCertificate ca_;
  QSslCertificate certificate_;
  QSslKey key_;
  QList<ServedRequest> requests_;
  int connections_ = 0;
};

// Sends requests for port 443 to the test server's port instead; host name, TLS and
// everything else stay as the client made them.
class LoopbackNetwork : public QNetworkAccessManager {
 public:
  explicit LoopbackNetwork(quint16 port) : port_(port) {}

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* data) override;

 private:
  quint16 port_;
};

}  // namespace zelmor::test
