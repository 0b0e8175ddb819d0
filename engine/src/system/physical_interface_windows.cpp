// windows-check-include: engine/src
#include "system/physical_interface.hpp"

// winsock2.h must come before windows.h, and both before the IP helper headers.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <limits>

namespace zelmor::engine::system {
namespace {

// Converts a null-terminated UTF-16 alias to UTF-8. The first call measures the size including the
// terminator, so 1 means an empty string and 0 a failure; both give an empty result.
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<PhysicalInterface> find_physical_interface(unsigned tunnel_index) {
  std::optional<PhysicalInterface> best;
  bool best_ipv6 = true;
  ULONG best_metric = std::numeric_limits<ULONG>::max();
  // A candidate must be a prefix-length-0 route on a different interface, the interface must be
  // up, and its per-family IP settings must be readable.
  for (ADDRESS_FAMILY family : {AF_INET, AF_INET6}) {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (GetIpForwardTable2(family, &table) != NO_ERROR) continue;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& route = table->Table[i];
      if (route.DestinationPrefix.PrefixLength != 0 || route.InterfaceIndex == tunnel_index)
        continue;
      MIB_IF_ROW2 interface_row{};
      interface_row.InterfaceLuid = route.InterfaceLuid;
      if (GetIfEntry2(&interface_row) != NO_ERROR || interface_row.OperStatus != IfOperStatusUp) {
        continue;
      }
      // A read needs only the family and LUID (and Wine lacks InitializeIpInterfaceEntry).
      MIB_IPINTERFACE_ROW ip_row{};
      ip_row.Family = family;
      ip_row.InterfaceLuid = route.InterfaceLuid;
      if (GetIpInterfaceEntry(&ip_row) != NO_ERROR) continue;
      // Windows ranks routes by route metric plus interface metric.
      const ULONG metric = route.Metric + ip_row.Metric;
      const bool ipv6 = family == AF_INET6;
      // An IPv6 route can replace only an IPv6 pick, so once any IPv4 default route is chosen,
      // IPv6 routes can no longer win.
      const bool better =
          !best || (best_ipv6 && !ipv6) || (best_ipv6 == ipv6 && metric < best_metric);
      if (!better) continue;
      wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
      if (ConvertInterfaceLuidToAlias(&route.InterfaceLuid, alias, NDIS_IF_MAX_STRING_SIZE + 1) !=
          NO_ERROR) {
        continue;
      }
      best = PhysicalInterface{utf8(alias), route.InterfaceIndex};
      best_ipv6 = ipv6;
      best_metric = metric;
    }
    FreeMibTable(table);
  }
  return best;
}

}  // namespace zelmor::engine::system
