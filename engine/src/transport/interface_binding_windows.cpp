// Windows wants winsock2.h before anything that pulls in windows.h (the standard library does).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include "transport/interface_binding.hpp"

namespace zelmor::engine {
namespace {

// Interfaces are named by their friendly name ("Ethernet", "Wi-Fi"), as the route-table lookup
// reports them; the alias is converted to the LUID and then to the index that the socket options
// take.
NET_IFINDEX index_of(std::string_view name) {
  if (name.empty()) return 0;
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (wide_size <= 0) return 0;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                      wide_size);
  NET_LUID luid{};
  if (ConvertInterfaceAliasToLuid(wide.c_str(), &luid) != NO_ERROR) return 0;
  NET_IFINDEX index = 0;
  if (ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR) return 0;
  return index;
}

}  // namespace

std::optional<std::string> bind_socket_to_interface(std::uintptr_t socket, bool ipv6,
                                                    std::string_view name) {
  const NET_IFINDEX index = index_of(name);
  if (index == 0) return "no interface named " + std::string(name);
  int result = 0;
  if (ipv6) {
    // IPV6_UNICAST_IF takes the index in host byte order.
    DWORD value = index;
    result = setsockopt(static_cast<SOCKET>(socket), IPPROTO_IPV6, IPV6_UNICAST_IF,
                        reinterpret_cast<const char*>(&value), sizeof(value));
  } else {
    // IP_UNICAST_IF takes the index in network byte order.
    DWORD value = htonl(index);
    result = setsockopt(static_cast<SOCKET>(socket), IPPROTO_IP, IP_UNICAST_IF,
                        reinterpret_cast<const char*>(&value), sizeof(value));
  }
  if (result != 0) {
    return "cannot bind to interface " + std::string(name) + ": error " +
           std::to_string(WSAGetLastError());
  }
  return std::nullopt;
}

}  // namespace zelmor::engine
