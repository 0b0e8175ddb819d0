#include "core/api/json_fields.hpp"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVariant>
#include <cmath>

#include "core/errors/format_error.hpp"

namespace zelmor {

QString stringField(const QJsonObject& object, QStringView key, std::optional<QString> fallback) {
  if (auto text = optionalString(object.value(key))) return *text;
  if (fallback) return *fallback;
  throw FormatError("Invalid response");
}

std::optional<QString> optionalString(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  QString text = value.toString();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<double> optionalNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  return number;
}

std::optional<QDateTime> optionalDate(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  // Qt's ISO reader takes "T" or " " between date and time, fractions and zone designators;
  // without a designator the time is local, which is what the service contract says.
  QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toUTC();
}

QList<QJsonObject> objectList(const QJsonValue& value) {
  QList<QJsonObject> objects;
  if (!value.isArray()) return objects;
  const QJsonArray array = value.toArray();
  objects.reserve(array.size());
  for (const QJsonValue& element : array) {
    if (element.isObject()) objects.append(element.toObject());
  }
  return objects;
}

QString pathId(const QString& id) {
  // Anchored as a whole: "$" alone would also accept a trailing line feed.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,128}")));
  if (!pattern.match(id).hasMatch()) throw FormatError("Invalid identifier");
  return id;
}

std::optional<qint64> integerValue(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // The JSON reader keeps whole values that fit as 64-bit integers and everything else as double.
  const QVariant variant = value.toVariant();
  if (variant.typeId() != QMetaType::LongLong) return std::nullopt;
  return variant.toLongLong();
}

QJsonValue orNull(const std::optional<QString>& text) {
  return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace zelmor
