#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelmor::test {

// The JSON object a test writes as text (an empty object when the text is not one).
inline QJsonObject jsonObject(const char* text) {
  return QJsonDocument::fromJson(QByteArray(text)).object();
}

}  // namespace zelmor::test
