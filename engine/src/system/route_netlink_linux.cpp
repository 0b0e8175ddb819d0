/*
 * Talks to the Linux kernel's routing configuration over one rtnetlink socket. Message assembles a
 * request, and request() sends it and waits for the acknowledgement with the same sequence number.
 * The public calls bring the adapter up, add or remove addresses and routes, and dump default
 * routes, each taking the next value of sequence_. Failures become std::system_error in the
 * generic category with the kernel's errno, so callers can compare them with std::errc.
 */
#include "system/route_netlink_linux.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace zelmor::engine::system {
namespace {

// Calls `visit` for each complete message in one receive buffer until it returns false. The
// kernel's NLMSG_OK mixes signed and unsigned lengths, so the bounds are checked here instead.
template <typename Visit>
void for_each_message(const std::uint8_t* data, std::size_t size, Visit visit) {
  // Stops at the first header whose length is too short or runs past the buffer, so a truncated
  // message is never visited. For example, size 40 holding one 36-byte message leaves 4 bytes,
  // less than a header, and the loop ends.
  std::size_t offset = 0;
  while (size - offset >= sizeof(nlmsghdr)) {
    const auto* header = reinterpret_cast<const nlmsghdr*>(data + offset);
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - offset) return;
    if (!visit(header)) return;
    offset += NLMSG_ALIGN(header->nlmsg_len);
    // Alignment padding after the last message can push offset past size; returning here keeps the
    // unsigned size - offset from wrapping around.
    if (offset > size) return;
  }
}

// Builds one netlink message: header, fixed part, then attributes, each 4-byte aligned.
class Message {
 public:
  // The header goes in first with zero length and sequence; finish() fills both in once every part
  // has been appended.
  Message(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
    append(&header, sizeof header);
  }

  template <typename T>
  void fixed(const T& body) {
    append(&body, sizeof body);
  }

  // rta_len covers the attribute header and its data but not the padding that append adds, e.g. a
  // 4-byte value gives rta_len 8 and a 16-byte address 20.
  void attribute(std::uint16_t type, const void* data, std::size_t size) {
    rtattr attr{};
    attr.rta_type = type;
    attr.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    append(&attr, sizeof attr);
    append(data, size);
  }
  void attribute_u32(std::uint16_t type, std::uint32_t value) {
    attribute(type, &value, sizeof value);
  }

  // The returned span views bytes_, so it stays valid only while this Message lives and nothing
  // more is appended.
  std::span<const std::uint8_t> finish(std::uint32_t sequence) {
    auto* header = reinterpret_cast<nlmsghdr*>(bytes_.data());
    header->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    header->nlmsg_seq = sequence;
    return bytes_;
  }

 private:
  // Pads with zeros to a 4-byte boundary after each part, so the next attribute starts aligned.
  void append(const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
    bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
  }
  std::vector<std::uint8_t> bytes_;
};

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

// On a bind failure the descriptor is closed before throwing, because the destructor never runs
// for a constructor that throws. A zero nl_pid lets the kernel choose this socket's address.
RouteNetlink::RouteNetlink() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) fail(errno, "cannot open route netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    ::close(fd_);
    fail(error, "cannot bind route netlink socket");
  }
  // Answers must not wait forever if the kernel never acknowledges.
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

RouteNetlink::~RouteNetlink() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 on success, otherwise a positive errno: from a failed send, from a failed receive
// (including the timeout set in the constructor), from the kernel's answer, or ETIMEDOUT after 64
// reads without a matching answer.
int RouteNetlink::request(std::span<const std::uint8_t> message) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return errno;
  }
  const std::uint32_t sequence = reinterpret_cast<const nlmsghdr*>(message.data())->nlmsg_seq;
  std::array<std::uint8_t, 8192> buffer{};
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    std::optional<int> result;
    for_each_message(buffer.data(), static_cast<std::size_t>(got), [&](const nlmsghdr* header) {
      // Only this request's acknowledgement counts. The kernel's error field holds a negative
      // errno, or 0 for success, so it is negated.
      if (header->nlmsg_seq != sequence || header->nlmsg_type != NLMSG_ERROR) return true;
      result = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
      return false;
    });
    if (result) return *result;
  }
  return ETIMEDOUT;
}

// Setting IFF_UP in both flags and change touches only the up bit and leaves the other flags as
// they are; the MTU is set in the same request.
void RouteNetlink::set_link_up(unsigned index, int mtu) {
  Message message(RTM_NEWLINK, NLM_F_ACK);
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = static_cast<int>(index);
  info.ifi_flags = IFF_UP;
  info.ifi_change = IFF_UP;
  message.fixed(info);
  message.attribute_u32(IFLA_MTU, static_cast<std::uint32_t>(mtu));
  if (const int error = request(message.finish(++sequence_))) {
    fail(error, "failed to bring the tunnel adapter up");
  }
}

namespace {
// The address is sent as both the local and the peer address. For IPv6, duplicate address
// detection is switched off in both the 8-bit header field and the IFA_FLAGS attribute.
Message address_message(std::uint16_t type, std::uint16_t flags, unsigned index,
                        const NetPrefix& address) {
  Message message(type, flags);
  const bool v4 = !address.ipv6;
  ifaddrmsg info{};
  info.ifa_family = static_cast<std::uint8_t>(v4 ? AF_INET : AF_INET6);
  info.ifa_prefixlen = address.length;
  info.ifa_flags = v4 ? 0 : IFA_F_NODAD;
  info.ifa_scope = RT_SCOPE_UNIVERSE;
  info.ifa_index = index;
  message.fixed(info);
  const auto& bytes = address.address;
  message.attribute(IFA_LOCAL, bytes.data(), v4 ? 4 : 16);
  message.attribute(IFA_ADDRESS, bytes.data(), v4 ? 4 : 16);
  if (!v4) message.attribute_u32(IFA_FLAGS, IFA_F_NODAD);
  return message;
}

// Builds a link-scope unicast route out of `index` with no gateway, in the main table, marked as
// static.
Message route_message(std::uint16_t type, std::uint16_t flags, unsigned index,
                      const NetPrefix& prefix) {
  Message message(type, flags);
  const bool v4 = !prefix.ipv6;
  rtmsg info{};
  info.rtm_family = static_cast<std::uint8_t>(v4 ? AF_INET : AF_INET6);
  info.rtm_dst_len = prefix.length;
  info.rtm_table = RT_TABLE_MAIN;
  info.rtm_protocol = RTPROT_STATIC;
  info.rtm_scope = RT_SCOPE_LINK;
  info.rtm_type = RTN_UNICAST;
  message.fixed(info);
  // The kernel insists on a destination without host bits.
  const auto bytes = prefix.network().address;
  message.attribute(RTA_DST, bytes.data(), v4 ? 4 : 16);
  message.attribute_u32(RTA_OIF, index);
  return message;
}
}  // namespace

void RouteNetlink::add_address(unsigned index, const NetPrefix& address) {
  auto message =
      address_message(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, index, address);
  if (const int error = request(message.finish(++sequence_))) {
    fail(error, "failed to add the tunnel address " + address.to_string());
  }
}

void RouteNetlink::delete_address(unsigned index, const NetPrefix& address) {
  auto message = address_message(RTM_DELADDR, NLM_F_ACK, index, address);
  if (const int error = request(message.finish(++sequence_))) {
    fail(error, "failed to remove the tunnel address " + address.to_string());
  }
}

void RouteNetlink::add_route(unsigned index, const NetPrefix& prefix) {
  // With EXCL, an identical existing route fails with EEXIST, which the Linux adapter code reports
  // as a route conflict.
  auto message = route_message(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, index, prefix);
  if (const int error = request(message.finish(++sequence_))) {
    fail(error, "failed to add system route " + prefix.to_string());
  }
}

void RouteNetlink::delete_route(unsigned index, const NetPrefix& prefix) {
  auto message = route_message(RTM_DELROUTE, NLM_F_ACK, index, prefix);
  if (const int error = request(message.finish(++sequence_))) {
    fail(error, "failed to remove system route " + prefix.to_string());
  }
}

// Dumps the IPv4 table, then the IPv6 one, reading until NLMSG_DONE; an error message with a
// nonzero code throws. It keeps main-table unicast default routes that are not link-down and that
// name an outgoing interface. Unlike request(), it does not check sequence numbers here.
std::vector<RouteNetlink::DefaultRoute> RouteNetlink::default_routes() {
  std::vector<DefaultRoute> routes;
  for (const int family : {AF_INET, AF_INET6}) {
    Message message(RTM_GETROUTE, NLM_F_DUMP);
    rtmsg info{};
    info.rtm_family = static_cast<std::uint8_t>(family);
    message.fixed(info);
    const auto bytes = message.finish(++sequence_);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
      fail(errno, "cannot read the routing table");
    }
    std::vector<std::uint8_t> buffer(32768);
    bool done = false;
    // A dump is bounded by the size of the routing table; the read cap only guards a kernel
    // that never says it is done.
    for (int reads = 0; !done && reads < 4096; ++reads) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(errno, "cannot read the routing table");
      }
      for_each_message(buffer.data(), static_cast<std::size_t>(got), [&](const nlmsghdr* header) {
        if (header->nlmsg_type == NLMSG_DONE) {
          done = true;
          return false;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
          const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
          if (error) fail(error, "cannot read the routing table");
          return true;
        }
        if (header->nlmsg_type != RTM_NEWROUTE) return true;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
        if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN ||
            route->rtm_type != RTN_UNICAST || (route->rtm_flags & RTNH_F_LINKDOWN)) {
          return true;
        }
        // The metric stays 0 when the route has no RTA_PRIORITY attribute, and any attribute
        // shorter than four bytes reads as 0.
        DefaultRoute found{.interface_index = 0, .metric = 0, .ipv6 = family == AF_INET6};
        int attributes_length = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* attr = RTM_RTA(route); RTA_OK(attr, attributes_length);
             attr = RTA_NEXT(attr, attributes_length)) {
          std::uint32_t value = 0;
          if (RTA_PAYLOAD(attr) >= sizeof value) std::memcpy(&value, RTA_DATA(attr), sizeof value);
          if (attr->rta_type == RTA_OIF) found.interface_index = value;
          if (attr->rta_type == RTA_PRIORITY) found.metric = value;
        }
        // A route without an RTA_OIF attribute leaves the index at 0 and is dropped.
        if (found.interface_index != 0) routes.push_back(found);
        return true;
      });
    }
  }
  return routes;
}

}  // namespace zelmor::engine::system
