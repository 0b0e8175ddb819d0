#include "desktop/desktop_probe_gate/probe_output.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>

#include "core/errors/format_error.hpp"

namespace zelmor {

namespace {

// The delay an entry stands for: a whole number of milliseconds that fits the integer type.
// Anything else (a fraction, text, a number too large for 64 bits, whose conversion would be
// undefined) is no delay. Qt gives the default for those, so two defaults tell them apart.
std::optional<qint64> wholeDelay(const QJsonValue& entry) {
  if (!entry.isDouble()) return std::nullopt;
  const qint64 value = entry.toInteger(0);
  if (value != entry.toInteger(1)) return std::nullopt;
  return value;
}

}  // namespace

ProbeDelays parseProbeOutput(const QByteArray& output) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(output);
  if (decoder.hasError()) throw FormatError("Invalid response");
  const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (lines.isEmpty()) throw FormatError("Invalid response");
  const QJsonDocument document = QJsonDocument::fromJson(lines.last().toUtf8());
  const QJsonValue delays = document.object().value(QStringLiteral("delays"));
  if (!document.isObject() || !delays.isArray()) throw FormatError("Invalid response");
  ProbeDelays result;
  for (const QJsonValue& entry : delays.toArray()) result.push_back(wholeDelay(entry));
  return result;
}

}  // namespace zelmor
