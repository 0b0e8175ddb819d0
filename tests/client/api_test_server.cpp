/*
 * Implements a loopback HTTPS test server and a client-side network manager that reroutes requests
 * to it. Each accepted socket gets TLS from a certificate signed by a throw-away CA made in the
 * constructor. It buffers bytes until one full request parses, records that request, and asks the
 * handler for a response. The response is written after its delay, and the connection then closes
 * unless the response stalls. LoopbackNetwork rewrites default-port URLs so that a client aimed at
 * port 443 reaches the server's system-chosen port.
 */
#include "tests/client/api_test_server.hpp"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "tools/dev_service/dev_ca.hpp"

namespace zelmor::test {

namespace {

// Statuses outside this list still yield a well-formed status line, with a generic phrase.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Reads one request from the buffer; false while it is incomplete.
bool parseRequest(const QByteArray& buffer, ServedRequest& request) {
  // The blank line ends the header block. Until it arrives nothing is parsed, so a request split
  // across reads is parsed again on the next readyRead with the grown buffer.
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return false;
  // Splitting on LF leaves a trailing CR on each line; the trimmed calls below remove it.
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
  request.method = start.value(0);
  request.target = start.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // A colon at position zero or no colon at all means there is no header name, so the line is
    // skipped. A repeated header keeps its last value, because insert replaces.
    if (colon > 0) {
      request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
    }
  }
  // A missing or unparsable Content-Length counts as zero. For example, headers ending at offset
  // 50 with a 10-byte body need 64 buffered bytes: 50, plus 4 separator bytes, plus 10.
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  if (buffer.size() < end + 4 + length) return false;
  request.body = buffer.mid(end + 4, length);
  return true;
}

}  // namespace

ServedResponse jsonResponse(int status, const QByteArray& body, const QByteArray& extraHeaders,
                            const QByteArray& contentType) {
  // Content-Length comes from the body so the client reads exactly those bytes. extraHeaders must
  // end each of its lines with its own CRLF, because it is inserted straight before the blank
  // line.
  QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty()) raw += "Content-Type: " + contentType + "\r\n";
  raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  raw += "Connection: close\r\n" + extraHeaders + "\r\n" + body;
  return ServedResponse{raw, false};
}

ApiTestServer::ApiTestServer(Handler handler) : handler_(std::move(handler)) {
  const dev::DevCertificates certificates = dev::makeDevCertificates({"localhost"}, {"127.0.0.1"});
  ca_ = QSslCertificate(QByteArray::fromStdString(certificates.caCertificatePem));
  certificate_ = QSslCertificate(QByteArray::fromStdString(certificates.serverCertificatePem));
  key_ = QSslKey(QByteArray::fromStdString(certificates.serverKeyPem), QSsl::Ec);
  // Port 0 lets the system pick a free port, which serverPort reads back.
  listen(QHostAddress::LocalHost, 0);
}

void ApiTestServer::incomingConnection(qintptr descriptor) {
  // The count is taken before the descriptor is adopted, so a failed adoption still counts as a
  // connection.
  ++connections_;
  auto* socket = new QSslSocket(this);  // owned by the server, deleted when it disconnects
  if (!socket->setSocketDescriptor(descriptor)) {
    socket->deleteLater();
    return;
  }
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificate_);
  configuration.setPrivateKey(key_);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket->setSslConfiguration(configuration);
  // These are shared only by this socket's handlers, so each connection keeps its own buffer and
  // its own answered flag.
  auto buffer = std::make_shared<QByteArray>();
  auto answered = std::make_shared<bool>(false);
  connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, answered] {
    *buffer += socket->readAll();
    ServedRequest request;
    // Only the first complete request on a connection is answered; later bytes are appended but
    // never handled.
    if (*answered || !parseRequest(*buffer, request)) return;
    *answered = true;
    requests_.append(request);
    const ServedResponse response = handler_(request);
    // The socket may disconnect and be deleted during the delay; the guarded pointer becomes null
    // then and the write is skipped.
    QPointer<QSslSocket> target(socket);
    QTimer::singleShot(response.delayMs, this, [target, response] {
      if (!target) return;
      target->write(response.raw);
      if (!response.stall) target->disconnectFromHost();
    });
  });
  connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  socket->startServerEncryption();
}

QNetworkReply* LoopbackNetwork::createRequest(Operation op, const QNetworkRequest& request,
                                              QIODevice* data) {
  QNetworkRequest redirected(request);
  QUrl url = request.url();
  // port(443) returns 443 for a URL with no explicit port, so both the implicit and the explicit
  // default port are redirected, while any other port is left alone.
  if (url.port(443) == 443) url.setPort(port_);
  redirected.setUrl(url);
  return QNetworkAccessManager::createRequest(op, redirected, data);
}

}  // namespace zelmor::test
