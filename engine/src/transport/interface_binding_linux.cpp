/*
 * Linux side of interface pinning: it checks the name against the kernel's IFNAMSIZ limit and
 * embedded NULs, then applies SO_BINDTODEVICE and turns a failure into error text.
 */
#include "transport/interface_binding.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zelmor::engine {

std::optional<std::string> bind_socket_to_interface(std::uintptr_t socket, bool /*ipv6*/,
                                                    std::string_view name) {
  const std::string device(name);
  if (device.empty() || device.size() >= IFNAMSIZ || device.find('\0') != std::string::npos) {
    return "invalid interface name";
  }
  // The length passed counts the terminating NUL.
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                   static_cast<socklen_t>(device.size() + 1)) != 0) {
    // errno is saved before the string building below can change it.
    const int error = errno;
    return "cannot bind to interface " + device + ": " + std::strerror(error);
  }
  return std::nullopt;
}

}  // namespace zelmor::engine
