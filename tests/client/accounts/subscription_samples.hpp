#pragma once

#include <QString>
#include <QStringList>

// Subscription bodies shaped like the ones real subscription servers send: vless profile lines
// with TLS or REALITY parameters, percent-encoded labels with flags, Base64 wrapped at 76.
namespace zelmor::test {

// One profile line for node `index`; `query` and `label` as given (label percent-encoded).
inline QString profileLine(int index, const QString& query, const QString& label) {
  QString line =
      QStringLiteral("vless://%1@node%2.example.net:443")
          .arg(QStringLiteral("b831381d-6324-4d53-ad4f-%1").arg(index, 12, 10, QLatin1Char('0')))
          .arg(index);
  if (!query.isEmpty()) line += u'?' + query;
  if (!label.isEmpty()) line += u'#' + label;
  return line;
}

// `count` distinct usable nodes, one per line, `padding` extra bytes of query in each.
inline QString plainBody(int count, int padding = 0) {
  QStringList lines;
  for (int i = 0; i < count; ++i) {
    QString query = QStringLiteral(
        "encryption=none&security=reality&sni=www.example.com&fp=chrome&pbk="
        "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-"
        "vision");
    if (padding > 0) query += QStringLiteral("&spx=") + QString(padding, u'a');
    lines.append(profileLine(
        i, query, QStringLiteral("%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt%20") + QString::number(i)));
  }
  return lines.join(u'\n');
}

inline QString base64Body(const QString& plain, int wrap) {
  const QByteArray encoded = plain.toUtf8().toBase64();
  QStringList parts;
  for (qsizetype i = 0; i < encoded.size(); i += wrap) {
    parts.append(QString::fromLatin1(encoded.mid(i, wrap)));
  }
  return parts.join(QStringLiteral("\r\n"));
}

}  // namespace zelmor::test
