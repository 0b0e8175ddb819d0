#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "core/accounts/server.hpp"

namespace zelmor {

// One profile of a subscription, usable or carrying the reason it is not ("unencrypted",
// "insecure_certificate", "unsupported_transport", "invalid_reality").
struct SubscriptionNode {
  QString id;  // "node_" + stableId of the link without its label
  QString name;
  QString uri;  // the profile line exactly as received
  QString host;
  int port = 0;
  std::optional<QString> disabledReason;

  // The link handed to connections and probes: without the "zelmor_node" query key.
  QString connectionUri() const;
  // The node as a server of its account.
  Server server() const;
  QJsonObject toJson() const;
  QString toString() const { return QStringLiteral("SubscriptionNode([redacted])"); }

  friend bool operator==(const SubscriptionNode&, const SubscriptionNode&) = default;
};

inline QDebug operator<<(QDebug debug, const SubscriptionNode& node) {
  return debug << node.toString();
}

}  // namespace zelmor
