// Subscription bodies as downloaded (strict UTF-8, then plain or Base64 profile lists), each
// profile line on its own, the usage header and subscription addresses.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<QString> text = zelmor::decodeUtf8Strict(bytes);
  if (!text) return 0;
  (void)zelmor::parseUsageHeader(*text);
  try {
    (void)zelmor::subscriptionUrl(*text);
  } catch (const zelmor::SubscriptionFailure&) {
  }
  try {
    const zelmor::ParsedSubscription parsed = zelmor::parseSubscription(*text);
    for (const auto& node : parsed.nodes) {
      (void)node.connectionUri();
      (void)node.server();
    }
  } catch (const zelmor::SubscriptionFailure&) {
  }
  return 0;
}
