// The upstream interface on Linux, read from the kernel's main IPv4 route table over rtnetlink.
// Linux keeps no separate interface metric, so it counts as 0 and the route's priority decides.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "physical_interface.hpp"

namespace zelmor::bridge {
namespace {

// Owns one descriptor and closes it on destruction. A negative value from a failed call is held
// but never closed, and copying is deleted so the descriptor is closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// One main-table route. Each field stays 0 when its attribute is missing.
struct KernelRoute {
  std::uint8_t prefixLength = 0;
  int interfaceIndex = 0;
  std::uint32_t priority = 0;
};

// Default-route candidates of the main table, in the kernel's order. Empty on any failure.
std::vector<KernelRoute> readMainRoutes() {
  FileDescriptor sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock.valid()) return {};
  // A netlink header followed by an rtmsg in which only the family is set. NLM_F_DUMP asks for the
  // whole table rather than one route.
  struct {
    nlmsghdr header;
    rtmsg body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtm_family = AF_INET;
  if (::send(sock.get(), &request, sizeof(request), 0) < 0) return {};

  std::vector<KernelRoute> routes;
  std::vector<char> buffer(64 * 1024);
  // A route table dump ends with NLMSG_DONE; the bound only guards against a misbehaving peer.
  for (int chunk = 0; chunk < 100000; ++chunk) {
    const ssize_t received = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    // A recv error or a closed socket before NLMSG_DONE gives an empty list, never a partial one.
    if (received <= 0) return {};
    const auto total = static_cast<std::size_t>(received);
    // The kernel's NLMSG_OK compares signed and unsigned lengths; walk the messages by hand.
    for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= total;) {
      auto* message = reinterpret_cast<nlmsghdr*>(buffer.data() + offset);
      // A length shorter than a header, or one running past the received bytes, would send the
      // walk out of the buffer, so the whole dump is abandoned.
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > total - offset) return {};
      // The offset advances before the type checks, so each continue moves on to the next aligned
      // message.
      offset += NLMSG_ALIGN(message->nlmsg_len);
      if (message->nlmsg_type == NLMSG_DONE) return routes;
      if (message->nlmsg_type == NLMSG_ERROR) return {};
      if (message->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
      // Only IPv4 unicast routes are kept; local, broadcast and blackhole routes are skipped.
      if (route->rtm_family != AF_INET || route->rtm_type != RTN_UNICAST) continue;
      // rtm_table holds only 8 bits. A table id above 255 arrives in RTA_TABLE, which overrides
      // this value below.
      std::uint32_t table = route->rtm_table;
      KernelRoute entry;
      entry.prefixLength = route->rtm_dst_len;
      // The length is a signed int because RTA_OK and RTA_NEXT count it down as they walk.
      int attributesLength = static_cast<int>(RTM_PAYLOAD(message));
      for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
           attribute = RTA_NEXT(attribute, attributesLength)) {
        // Each attribute used here is a 32-bit value. It is copied out with memcpy rather than
        // cast, and shorter attributes are skipped.
        if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t)) continue;
        std::uint32_t value = 0;
        std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
        if (attribute->rta_type == RTA_OIF) entry.interfaceIndex = static_cast<int>(value);
        if (attribute->rta_type == RTA_PRIORITY) entry.priority = value;
        if (attribute->rta_type == RTA_TABLE) table = value;
      }
      // Main-table routes are kept whatever their prefix; only those with prefix 0 get a name
      // later.
      if (table == RT_TABLE_MAIN) routes.push_back(entry);
    }
  }
  // After 100000 chunks without NLMSG_DONE, the result is empty.
  return {};
}

}  // namespace

std::string systemPhysicalInterface() {
  const auto routes = readMainRoutes();
  // One datagram socket serves every SIOCGIFFLAGS query. If it cannot be opened, rows still go
  // out, but without names.
  FileDescriptor query(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  std::vector<RouteCandidate> rows;
  for (const auto& route : routes) {
    RouteCandidate row;
    row.prefixLength = route.prefixLength;
    row.routeMetric = route.priority;
    std::array<char, IF_NAMESIZE> name{};
    // Names and flags are looked up only for default routes (prefix 0) with a known interface
    // index.
    if (route.prefixLength == 0 && route.interfaceIndex > 0 && query.valid() &&
        ::if_indextoname(static_cast<unsigned>(route.interfaceIndex), name.data()) != nullptr) {
      ifreq flags{};
      std::memcpy(flags.ifr_name, name.data(), IF_NAMESIZE);
      if (::ioctl(query.get(), SIOCGIFFLAGS, &flags) == 0) {
        row.interfaceName = std::string(name.data());
        row.up = (flags.ifr_flags & IFF_UP) != 0;
        row.loopback = (flags.ifr_flags & IFF_LOOPBACK) != 0;
        row.interfaceMetric = 0;
      }
    }
    // Every route gives a row, named or not, so the selector sees the whole main table in the
    // kernel's order.
    rows.push_back(std::move(row));
  }
  return selectUpstreamInterface(rows);
}

}  // namespace zelmor::bridge
