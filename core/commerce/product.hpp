#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace zelmor {

// A plan of the service's catalogue, as the products screen offers it.
struct Product {
  QString id;
  QString title;
  qint64 priceToman = 0;
  bool enabled = false;
  std::optional<qint64> durationDays;

  // Reads one catalogue entry; FormatError "Invalid price" for a price that is not a whole
  // number of at least 0 (checked first), "Invalid response" for a missing text.
  static Product fromJson(const QJsonObject& json);

  // The form QML reads: id, title, priceToman, enabled and durationDays (absent when none).
  QVariantMap toVariant() const;

  friend bool operator==(const Product&, const Product&) = default;
};

// The products of a catalogue answer, in order (its "items" member's objects); one bad product
// fails them all.
QList<Product> parseProducts(const QJsonObject& response);

}  // namespace zelmor
