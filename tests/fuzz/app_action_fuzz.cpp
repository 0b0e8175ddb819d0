// In-app actions as notifications carry them: any JSON value, parsed at a fixed time, with the
// payload members that dispatching reads taken through the same field readers.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "core/actions/app_action.hpp"
#include "core/api/json_fields.hpp"
#include "core/errors/format_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QDateTime now =
      QDateTime::fromString(QStringLiteral("2026-05-01T12:00:00Z"), Qt::ISODate);
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  QJsonArray values;
  if (document.isArray()) {
    values = document.array();
  } else if (document.isObject()) {
    values.append(document.object());
  }
  for (const QJsonValue& value : values) {
    const std::optional<zelmor::AppAction> action = zelmor::AppAction::parse(value, now);
    if (!action) continue;
    (void)action->typeName();
    for (const char* member : {"account_id", "url"}) {
      try {
        const QString text = zelmor::stringField(action->payload(), QString::fromLatin1(member));
        (void)zelmor::pathId(text);
        (void)QUrl(text, QUrl::StrictMode).host();
      } catch (const zelmor::FormatError&) {
      }
    }
  }
  return 0;
}
