/*
 * Derives three things from a stored profile line: the link used for connecting, the server entry
 * listed under its account, and its stored JSON form.
 */
#include "core/subscriptions/subscription_node.hpp"

#include <QUrl>
#include <QUrlQuery>

namespace zelmor {

QString SubscriptionNode::connectionUri() const {
  QUrl url(uri);
  QUrlQuery query(url);
  if (!url.isValid() || !query.hasQueryItem(QStringLiteral("zelmor_node"))) return uri;
  query.removeAllQueryItems(QStringLiteral("zelmor_node"));
  url.setQuery(query);
  // An emptied query is cleared, so no bare "?" is left on the link.
  if (query.isEmpty()) url.setQuery(QString());
  return url.toString(QUrl::FullyEncoded);
}

Server SubscriptionNode::server() const {
  Server server;
  server.id = id;
  server.profileNodeId = id;
  server.displayName = name;
  // Enabled exactly when the node carries no disabled reason. Sort order is always 0 here.
  server.enabled = !disabledReason.has_value();
  server.countryCode = countryCodeFromLabel(name);
  server.sortOrder = 0;
  return server;
}

QJsonObject SubscriptionNode::toJson() const {
  // Key order is the stored form's; QJsonObject sorts keys, which readers do not depend on.
  return QJsonObject{
      {QStringLiteral("id"), id},
      {QStringLiteral("name"), name},
      {QStringLiteral("uri"), uri},
      {QStringLiteral("host"), host},
      {QStringLiteral("port"), port},
      {QStringLiteral("disabled_reason"),
       disabledReason ? QJsonValue(*disabledReason) : QJsonValue(QJsonValue::Null)},
  };
}

}  // namespace zelmor
