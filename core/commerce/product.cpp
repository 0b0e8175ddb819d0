/*
 * Turns catalogue JSON into Product values and turns products back into maps that QML can read.
 * fromJson checks and reads one entry, parseProducts runs it on each object of a response's
 * "items", and toVariant flattens one product for screens.
 */
#include "core/commerce/product.hpp"

#include "core/api/json_fields.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

Product Product::fromJson(const QJsonObject& json) {
  const std::optional<qint64> price = integerValue(json.value(u"price_toman"));
  // The price is checked before any text field, so an entry with a bad price and no title reports
  // "Invalid price".
  if (!price || *price < 0) throw FormatError("Invalid price");
  Product product;
  product.priceToman = *price;
  product.id = stringField(json, u"id");
  product.title = stringField(json, u"title");
  // Required by the contract although the app does not keep it.
  stringField(json, u"billing_mode");
  // Only the JSON boolean true enables a product; a string "true" or the number 1 leaves it
  // disabled.
  product.enabled = json.value(u"enabled") == QJsonValue(true);
  product.durationDays = integerValue(json.value(u"duration_days"));
  return product;
}

QList<Product> parseProducts(const QJsonObject& response) {
  QList<Product> products;
  for (const QJsonObject& item : objectList(response.value(u"items"))) {
    products.append(Product::fromJson(item));
  }
  return products;
}

QVariantMap Product::toVariant() const {
  QVariantMap map{{QStringLiteral("id"), id},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("priceToman"), priceToman},
                  {QStringLiteral("enabled"), enabled}};
  if (durationDays) map.insert(QStringLiteral("durationDays"), *durationDays);
  return map;
}

}  // namespace zelmor
