// The route table on Windows, from the IP helper API: the IPv4 forwarding table, each interface
// by index (alias and state) and its IPv4 interface metric.
// winsock2.h must come before windows.h, and ws2ipdef.h before iphlpapi.h.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zelmor/engine/upstream_interface.hpp"
#include "zelmor/engine/windows_text.hpp"

namespace zelmor::engine {
namespace {

class ForwardTable {
 public:
  ForwardTable() {
    if (::GetIpForwardTable2(AF_INET, &table_) != NO_ERROR) table_ = nullptr;
  }
  ~ForwardTable() {
    if (table_ != nullptr) ::FreeMibTable(table_);
  }
  ForwardTable(const ForwardTable&) = delete;
  ForwardTable& operator=(const ForwardTable&) = delete;
  const MIB_IPFORWARD_TABLE2* get() const { return table_; }

 private:
  MIB_IPFORWARD_TABLE2* table_ = nullptr;
};

// The IPv4 interface metric of every adapter by interface index, from the adapter list: the
// same metric GetIpInterfaceEntry reports, read in one call for all interfaces (and one that
// Wine implements, so the lookup runs under it too).
std::map<unsigned, std::uint64_t> ipv4_interface_metrics() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  // The list can grow between the size query and the read; a few rounds cover that.
  ULONG size = 16 * 1024;
  std::unique_ptr<std::byte[]> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<std::byte[]>(size);
    result = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  std::map<unsigned, std::uint64_t> metrics;
  if (result != NO_ERROR) return metrics;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
       adapter != nullptr; adapter = adapter->Next) {
    metrics.emplace(adapter->IfIndex, adapter->Ipv4Metric);
  }
  return metrics;
}

}  // namespace

std::vector<RouteCandidate> system_route_candidates() {
  const ForwardTable table;
  if (table.get() == nullptr) return {};
  const auto metrics = ipv4_interface_metrics();
  std::vector<RouteCandidate> rows;
  for (ULONG i = 0; i < table.get()->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& route = table.get()->Table[i];
    RouteCandidate row;
    row.prefix_length = route.DestinationPrefix.PrefixLength;
    row.interface_index = route.InterfaceIndex;
    row.route_metric = route.Metric;
    if (row.prefix_length == 0) {
      MIB_IF_ROW2 interface_row{};
      interface_row.InterfaceIndex = route.InterfaceIndex;
      if (::GetIfEntry2(&interface_row) == NO_ERROR) {
        row.interface_name = utf8_from_wide(interface_row.Alias);
        row.up = interface_row.OperStatus == IfOperStatusUp;
        row.loopback = interface_row.Type == IF_TYPE_SOFTWARE_LOOPBACK;
        if (const auto metric = metrics.find(route.InterfaceIndex); metric != metrics.end()) {
          row.interface_metric = metric->second;
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelmor::engine
