// The upstream interface on Windows, from the IP helper API: the IPv4 forwarding table, each
// interface by index (friendly name and state) and its IPv4 interface metric.
// winsock2.h must come before windows.h, and ws2ipdef.h before iphlpapi.h.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "physical_interface.hpp"
#include "windows_text.hpp"

namespace zelmor::bridge {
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

}  // namespace

std::string windowsPhysicalInterface() {
  const ForwardTable table;
  if (table.get() == nullptr) return {};
  std::vector<RouteCandidate> rows;
  for (ULONG i = 0; i < table.get()->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& route = table.get()->Table[i];
    RouteCandidate row;
    row.prefixLength = route.DestinationPrefix.PrefixLength;
    row.routeMetric = route.Metric;
    if (row.prefixLength == 0) {
      MIB_IF_ROW2 interfaceRow{};
      interfaceRow.InterfaceIndex = route.InterfaceIndex;
      if (::GetIfEntry2(&interfaceRow) == NO_ERROR) {
        row.interfaceName = utf8FromWide(interfaceRow.Alias);
        row.up = interfaceRow.OperStatus == IfOperStatusUp;
        row.loopback = interfaceRow.Type == IF_TYPE_SOFTWARE_LOOPBACK;
        // A read needs only the family and LUID (and Wine lacks InitializeIpInterfaceEntry).
        MIB_IPINTERFACE_ROW ipRow{};
        ipRow.Family = AF_INET;
        ipRow.InterfaceLuid = route.InterfaceLuid;
        if (::GetIpInterfaceEntry(&ipRow) == NO_ERROR) row.interfaceMetric = ipRow.Metric;
      }
    }
    rows.push_back(std::move(row));
  }
  return selectUpstreamInterface(rows);
}

std::string systemPhysicalInterface() {
  return windowsPhysicalInterface();
}

}  // namespace zelmor::bridge
