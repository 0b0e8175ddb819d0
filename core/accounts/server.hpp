#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zelmor {

// One server of the selected account. Servers made from subscription nodes have `id` and
// `profileNodeId` equal to the node's id and keep the nodes' order.
struct Server {
  QString id;
  QString displayName;
  QString profileNodeId;
  bool enabled = false;
  std::optional<QString> countryCode;  // two upper-case letters
  std::optional<QString> city;
  QStringList tags;
  int sortOrder = 0;

  friend bool operator==(const Server&, const Server&) = default;
};

// The country of the first flag emoji (two adjacent regional-indicator symbols) in `label`.
std::optional<QString> countryCodeFromLabel(QStringView label);

}  // namespace zelmor
