// The route table on Windows, from the IP helper API: the IPv4 forwarding table, each interface
// by index (alias and state) and its IPv4 interface metric.
// winsock2.h must come before windows.h, and ws2ipdef.h before iphlpapi.h.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "zelmor/engine/upstream_interface.hpp"

namespace zelmor::engine {
namespace {

// Converts a NUL-terminated wide string to UTF-8 in two passes. The first call returns the size
// including the terminator, the second writes the text, and the terminator is then cut off. An
// empty string or a failed size query gives "".
std::string utf8(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// Owns the IPv4 forwarding table from GetIpForwardTable2 and frees it with FreeMibTable; get() is
// null when the call failed. Copying is deleted so the table is freed once.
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

// Gives one row per IPv4 route; an unreadable table gives an empty list. Only rows with prefix
// length 0 are looked up further, so every other row carries no name, state or interface metric.
std::vector<RouteCandidate> system_route_candidates() {
  const ForwardTable table;
  if (table.get() == nullptr) return {};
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
        row.interface_name = utf8(interface_row.Alias);
        row.up = interface_row.OperStatus == IfOperStatusUp;
        row.loopback = interface_row.Type == IF_TYPE_SOFTWARE_LOOPBACK;
        MIB_IPINTERFACE_ROW ip_row;
        ::InitializeIpInterfaceEntry(&ip_row);
        ip_row.Family = AF_INET;
        ip_row.InterfaceLuid = route.InterfaceLuid;
        // If this lookup fails, the row keeps its name but has no interface metric, so the
        // selector passes over it.
        if (::GetIpInterfaceEntry(&ip_row) == NO_ERROR) row.interface_metric = ip_row.Metric;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelmor::engine
