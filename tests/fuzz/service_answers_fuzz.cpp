// The service's answers that the inbox and the catalogue read: a notifications page (items, their
// actions, the cursor), a product list and a checkout link, each from the same JSON document.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QJsonDocument>

#include "core/actions/link_policy.hpp"
#include "core/commerce/checkout_link.hpp"
#include "core/commerce/product.hpp"
#include "core/errors/format_error.hpp"
#include "core/inbox/inbox_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QJsonDocument document = QJsonDocument::fromJson(bytes);
  if (!document.isObject()) return 0;
  const QJsonObject answer = document.object();
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  // Every action with a text title is offered, so that the readers' output is used too.
  const zelmor::InboxActionReader actions =
      [](const QJsonObject& json, const QDateTime&) -> std::optional<zelmor::InboxAction> {
    if (!json.value(u"title").isString()) return std::nullopt;
    return zelmor::InboxAction{json.value(u"title").toString(), json.value(u"type").toVariant()};
  };
  try {
    const zelmor::InboxPage page = zelmor::parseInboxPage(answer, actions, now);
    const zelmor::InboxPage merged =
        zelmor::mergeInboxPages(page, page, page.nextCursor.value_or(QString()));
    for (const zelmor::InboxItem& item : merged.items) (void)item.toVariant();
  } catch (const zelmor::FormatError&) {
  }
  try {
    for (const zelmor::Product& product : zelmor::parseProducts(answer)) (void)product.toVariant();
  } catch (const zelmor::FormatError&) {
  }
  try {
    const zelmor::LinkPolicy policy(QStringLiteral("halzelmorbot"), {QStringLiteral("t.me")});
    (void)zelmor::checkoutLink(answer, policy, now);
  } catch (const zelmor::FormatError&) {
  }
  return 0;
}
