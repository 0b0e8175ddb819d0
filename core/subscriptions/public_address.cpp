/*
 * Decides whether a resolved address is public enough to reach a subscription host. IPv6 is tested
 * on its leading bytes; IPv4 is tested on its first octet, then against a list of prefix ranges.
 */
#include "core/subscriptions/public_address.hpp"

namespace zelmor {

bool publicSubscriptionAddress(const QHostAddress& address) {
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    // IPv4-mapped and every other special IPv6 form lie outside 2000::/3 and are refused.
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // 0xE0 keeps the top three bits, and 0x20 requires them to be 001, which is 2000::/3. Example:
    // fe80:: gives 0xE0 and is refused, and ::ffff:a.b.c.d starts with 0 and is refused.
    if ((bytes[0] & 0xE0) != 0x20) return false;
    return !(bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8);
  }
  const quint32 ip = address.toIPv4Address();
  const auto in = [ip](quint32 network, int prefix) {
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (ip & mask) == network;
  };
  const quint32 first = ip >> 24;
  if (first == 0 || first == 10 || first == 127 || first >= 224) return false;
  return !(in(0x64400000, 10) ||  // 100.64.0.0/10
           in(0xA9FE0000, 16) ||  // 169.254.0.0/16
           in(0xAC100000, 12) ||  // 172.16.0.0/12
           in(0xC0A80000, 16) ||  // 192.168.0.0/16
           in(0xC0000000, 16) ||  // 192.0.0.0/16
           in(0xC6120000, 16) ||  // 198.18.0.0/16
           in(0xC6130000, 16) ||  // 198.19.0.0/16
           in(0xC6330000, 16) ||  // 198.51.0.0/16
           in(0xCB007100, 24));   // 203.0.113.0/24
}

}  // namespace zelmor
