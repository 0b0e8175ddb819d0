#pragma once

#include <QHostAddress>

namespace zelmor {

// Whether a subscription host may be reached at `address`: IPv6 inside 2000::/3 and outside
// 2001:db8::/32; IPv4 outside the local, private, shared, link-local, multicast, reserved,
// benchmarking and documentation ranges.
bool publicSubscriptionAddress(const QHostAddress& address);

}  // namespace zelmor
