// windows-check-include: engine/src
#include "system/adapter_network.hpp"

#include "system/route_error.hpp"
#include "system/windows_error.hpp"

// winsock2.h must come before windows.h, and both before the IP helper headers.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <string>

namespace zelmor::engine::system {
namespace {

// SetInterfaceDnsSettings (Windows 10 and later) as documented; declared here and looked up at
// run time because not every SDK has it.
struct DnsInterfaceSettings {
  // The field order and types must match the system's own layout exactly, because a pointer to
  // this struct is passed straight to the looked-up function. Only Version, Flags and NameServer
  // are set below; every other field stays zero.
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
// Flags tells the call which fields to apply: here only the name servers, with the IPv6 bit
// choosing which family's list is meant.
constexpr ULONG kDnsSettingsVersion1 = 1;
constexpr ULONG64 kDnsSettingIpv6 = 0x0001;
constexpr ULONG64 kDnsSettingNameServer = 0x0002;
using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID interface_guid,
                                                 const DnsInterfaceSettings* settings);

// Copies the prefix's address bytes into a zeroed SOCKADDR_INET of the matching family. Port,
// scope and flow fields stay zero, and the prefix length is not carried, so callers set it
// separately.
SOCKADDR_INET socket_address(const NetPrefix& prefix) {
  SOCKADDR_INET address{};
  if (prefix.ipv6) {
    address.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&address.Ipv6.sin6_addr, prefix.address.data(), 16);
  } else {
    address.Ipv4.sin_family = AF_INET;
    std::memcpy(&address.Ipv4.sin_addr, prefix.address.data(), 4);
  }
  return address;
}

bool same_prefix(const IP_ADDRESS_PREFIX& row, const NetPrefix& prefix) {
  if (row.PrefixLength != prefix.length) return false;
  const SOCKADDR_INET wanted = socket_address(prefix.network());
  if (row.Prefix.si_family != wanted.si_family) return false;
  return prefix.ipv6 ? std::memcmp(&row.Prefix.Ipv6.sin6_addr, &wanted.Ipv6.sin6_addr, 16) == 0
                     : row.Prefix.Ipv4.sin_addr.s_addr == wanted.Ipv4.sin_addr.s_addr;
}

// A failed lookup counts as down, so a leftover route on a vanished or disconnected interface is
// never treated as a conflict.
bool interface_up(const NET_LUID& luid) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = luid;
  return GetIfEntry2(&row) == NO_ERROR && row.OperStatus == IfOperStatusUp;
}

std::wstring name_servers(const std::vector<NetPrefix>& servers, bool ipv6) {
  std::wstring list;
  for (const NetPrefix& server : servers) {
    if (server.ipv6 != ipv6) continue;
    const std::string text = server.to_string();
    if (!list.empty()) list += L',';
    for (char c : text.substr(0, text.find('/'))) list += static_cast<wchar_t>(c);
  }
  return list;
}

}  // namespace

// Records only the rows this object actually created, so destruction deletes exactly those. ipv6
// starts true and is cleared only when the adapter has no IPv6 interface entry.
struct AdapterNetwork::State {
  AdapterPlan plan;
  NET_LUID luid{};
  bool ipv6 = true;
  // These keep the rows that were passed to the create calls, and the matching delete calls take
  // them back unchanged.
  std::vector<MIB_IPFORWARD_ROW2> routes;
  std::vector<MIB_UNICASTIPADDRESS_ROW> addresses;
  bool dns_set = false;

  // Everything on our own adapter: routes and addresses that a killed earlier run left behind
  // would make the new ones fail with ERROR_OBJECT_ALREADY_EXISTS.
  void flush() {
    // Deletes by LUID alone, whoever created the entry. Results are ignored: anything that stays
    // shows up later as a creation error.
    for (ADDRESS_FAMILY family : {AF_INET, AF_INET6}) {
      PMIB_IPFORWARD_TABLE2 table = nullptr;
      if (GetIpForwardTable2(family, &table) == NO_ERROR) {
        for (ULONG i = 0; i < table->NumEntries; ++i) {
          if (table->Table[i].InterfaceLuid.Value == luid.Value) {
            DeleteIpForwardEntry2(&table->Table[i]);
          }
        }
        FreeMibTable(table);
      }
      PMIB_UNICASTIPADDRESS_TABLE addresses_table = nullptr;
      if (GetUnicastIpAddressTable(family, &addresses_table) == NO_ERROR) {
        for (ULONG i = 0; i < addresses_table->NumEntries; ++i) {
          if (addresses_table->Table[i].InterfaceLuid.Value == luid.Value) {
            DeleteUnicastIpAddressEntry(&addresses_table->Table[i]);
          }
        }
        FreeMibTable(addresses_table);
      }
    }
  }

  // The function is looked up by name in the already loaded iphlpapi.dll. If it or the interface
  // GUID cannot be found, DNS is left alone and dns_set stays false.
  void set_dns(const std::vector<NetPrefix>& servers) {
    HMODULE iphlpapi = GetModuleHandleW(L"iphlpapi.dll");
    const FARPROC address =
        iphlpapi ? GetProcAddress(iphlpapi, "SetInterfaceDnsSettings") : nullptr;
    if (!address) return;  // before Windows 10: the adapter simply gets no DNS servers
    const auto set =
        reinterpret_cast<SetInterfaceDnsSettingsFn>(reinterpret_cast<void (*)()>(address));
    GUID guid{};
    if (ConvertInterfaceLuidToGuid(&luid, &guid) != NO_ERROR) return;
    // Runs once for IPv4, then once for IPv6. A family with no servers gets an empty list; the
    // destructor relies on this when it passes no servers at all. dns_set becomes true if either
    // call succeeds.
    for (bool v6 : {false, true}) {
      std::wstring list = name_servers(servers, v6);
      DnsInterfaceSettings settings{};
      settings.Version = kDnsSettingsVersion1;
      settings.Flags = kDnsSettingNameServer | (v6 ? kDnsSettingIpv6 : 0);
      settings.NameServer = list.data();
      if (set(guid, &settings) == NO_ERROR) dns_set = true;
    }
  }

  // Removes routes, then addresses, then DNS, without checking results. If the constructor throws,
  // this still runs as state_ unwinds and removes whatever had been recorded so far.
  ~State() {
    for (auto& route : routes) DeleteIpForwardEntry2(&route);
    for (auto& address : addresses) DeleteUnicastIpAddressEntry(&address);
    if (dns_set) set_dns({});
  }
};

// Clears leftovers first, then configures each family's interface entry, adds addresses, routes
// and DNS in that order. A throw at any step leaves the rows recorded so far in State, and its
// destructor removes them.
AdapterNetwork::AdapterNetwork(const AdapterPlan& plan) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.plan = plan;
  state.luid.Value = plan.luid;
  state.flush();

  // The IPv4 entry must succeed. For IPv6, ERROR_NOT_FOUND or ERROR_NOT_SUPPORTED switches IPv6
  // off for all later steps instead of failing.
  for (ADDRESS_FAMILY family : {AF_INET, AF_INET6}) {
    MIB_IPINTERFACE_ROW row{};
    InitializeIpInterfaceEntry(&row);
    row.Family = family;
    row.InterfaceLuid = state.luid;
    DWORD error = GetIpInterfaceEntry(&row);
    if (family == AF_INET6 && (error == ERROR_NOT_FOUND || error == ERROR_NOT_SUPPORTED)) {
      state.ipv6 = false;  // IPv6 is off on this system: leave it out
      continue;
    }
    if (error != NO_ERROR) throw_windows_error(error, "cannot read the tunnel adapter settings");
    // Router discovery, duplicate address detection and the managed and stateful configuration
    // flags are all turned off, so nothing outside this code configures the adapter.
    row.NlMtu = static_cast<ULONG>(plan.mtu);
    row.RouterDiscoveryBehavior = RouterDiscoveryDisabled;
    row.DadTransmits = 0;
    row.ManagedAddressConfigurationSupported = FALSE;
    row.OtherStatefulConfigurationSupported = FALSE;
    // A default-route tunnel must win over the physical interface.
    row.UseAutomaticMetric = FALSE;
    // Windows ranks a route by route metric plus interface metric, so this zero and the route's
    // zero give the lowest possible sum.
    row.Metric = 0;
    if (family == AF_INET) row.SitePrefixLength = 0;
    error = SetIpInterfaceEntry(&row);
    if (error != NO_ERROR) throw_windows_error(error, "cannot configure the tunnel adapter");
  }

  for (const NetPrefix& address : plan.addresses) {
    if (address.ipv6 && !state.ipv6) continue;
    MIB_UNICASTIPADDRESS_ROW row{};
    InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = state.luid;
    row.Address = socket_address(address);
    row.OnLinkPrefixLength = address.length;
    // The address is created directly in the preferred state, so it is usable without a duplicate
    // address detection phase.
    row.DadState = IpDadStatePreferred;
    const DWORD error = CreateUnicastIpAddressEntry(&row);
    if (error != NO_ERROR) {
      throw_windows_error(error, "failed to add the tunnel address " + address.to_string());
    }
    state.addresses.push_back(row);
  }

  for (const NetPrefix& route : plan.routes) {
    if (route.ipv6 && !state.ipv6) continue;
    // Another interface that is up and already routes the same prefix is a conflict (another
    // tunnel); the bridge reports it as such.
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (GetIpForwardTable2(route.ipv6 ? AF_INET6 : AF_INET, &table) == NO_ERROR) {
      bool taken = false;
      for (ULONG i = 0; i < table->NumEntries && !taken; ++i) {
        const auto& row = table->Table[i];
        taken = row.InterfaceLuid.Value != state.luid.Value &&
                same_prefix(row.DestinationPrefix, route) && interface_up(row.InterfaceLuid);
      }
      FreeMibTable(table);
      if (taken) {
        // The error carries ERROR_OBJECT_ALREADY_EXISTS with conflict set, the same as a duplicate
        // on this adapter, so run_failure_code reports both as a route conflict.
        throw RouteError(
            std::error_code(static_cast<int>(ERROR_OBJECT_ALREADY_EXISTS), std::system_category()),
            true,
            "failed to add system route " + route.to_string() + " (routed on another interface)");
      }
    }
    MIB_IPFORWARD_ROW2 row{};
    InitializeIpForwardEntry(&row);
    row.InterfaceLuid = state.luid;
    row.DestinationPrefix.Prefix = socket_address(route.network());
    row.DestinationPrefix.PrefixLength = route.length;
    row.NextHop.si_family = route.ipv6 ? AF_INET6 : AF_INET;  // on-link: unspecified next hop
    row.Metric = 0;
    // Marks the route as one added by network management rather than learned from a routing
    // protocol.
    row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
    const DWORD error = CreateIpForwardEntry2(&row);
    // Only an already-existing route counts as a conflict; any other refusal is a plain route
    // failure.
    if (error == ERROR_OBJECT_ALREADY_EXISTS) {
      throw RouteError(std::error_code(static_cast<int>(error), std::system_category()), true,
                       "failed to add system route " + route.to_string());
    }
    if (error != NO_ERROR) {
      throw RouteError(std::error_code(static_cast<int>(error), std::system_category()), false,
                       "failed to add system route " + route.to_string());
    }
    state.routes.push_back(row);
  }

  // Skipped when no servers are planned, so dns_set stays false and the destructor reverts
  // nothing.
  if (!plan.dns.empty()) state.set_dns(plan.dns);
}

AdapterNetwork::~AdapterNetwork() = default;

bool AdapterNetwork::ipv6() const {
  return state_->ipv6;
}

}  // namespace zelmor::engine::system
