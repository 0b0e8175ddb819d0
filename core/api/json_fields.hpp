#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The only way service responses are read: small pure readers that either give a checked value
// or raise FormatError with a fixed message.
namespace zelmor {

// The member if it is a non-empty text; else `fallback`; else FormatError("Invalid response").
QString stringField(const QJsonObject& object, QStringView key,
                    std::optional<QString> fallback = std::nullopt);

// The value if it is a non-empty text.
std::optional<QString> optionalString(const QJsonValue& value);

// The value if it is a finite number of at least 0.
std::optional<double> optionalNumber(const QJsonValue& value);

// An ISO 8601 date-time text, converted to UTC; a text without a zone counts as local time.
std::optional<QDateTime> optionalDate(const QJsonValue& value);

// The JSON objects of a list, in order; anything else gives an empty list.
QList<QJsonObject> objectList(const QJsonValue& value);

// The text if it is a safe path segment ("^[A-Za-z0-9_-]{1,128}$"); else
// FormatError("Invalid identifier").
QString pathId(const QString& id);

// The value if it is a JSON number with a whole value that fits in 64 bits (150.5, 1e-3 and
// 1e300 are not). Qt's JSON reader keeps no lexical form, so "49000.0" reads as 49000.
std::optional<qint64> integerValue(const QJsonValue& value);

// The text as a JSON value, or null when there is none (records written with optional fields).
QJsonValue orNull(const std::optional<QString>& text);

}  // namespace zelmor
