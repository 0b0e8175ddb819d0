#include "tun/packet_device.hpp"
#include "zelmor/engine/log.hpp"

#include "tun/offload_header.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern "C" unsigned int if_nametoindex(const char* name);

namespace zelmor::engine::tun {
namespace {

bool usable_name(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// Turns on the offloads of a device opened with IFF_VNET_HDR: the kernel then hands over and
// takes TCP segments of up to 64 KiB, their checksums left partial, so a burst of bulk TCP
// crosses the adapter (and the system calls) once instead of once per MTU-sized packet. UDP
// segmentation stays off: the relay takes datagrams one at a time. Older kernels refuse some
// flags; each weaker set is tried in turn, and with none at all packets still flow one by one,
// with the header in front of each saying nothing.
void enable_offloads(int fd) {
  // The legacy header, the kernel's default: said once more so that nothing depends on it.
  int header_size = static_cast<int>(OffloadHeader::kSize);
  if (::ioctl(fd, TUNSETVNETHDRSZ, &header_size) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot set the adapter's header");
  }
  constexpr unsigned kSegments = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
  for (const unsigned features : {kSegments | TUN_F_TSO_ECN, kSegments, unsigned{TUN_F_CSUM}}) {
    if (::ioctl(fd, TUNSETOFFLOAD, features) == 0) {
      log::debug("tunnel", (features & TUN_F_TSO4)
                               ? "the adapter carries TCP in segments of up to 64 KiB"
                               : "the adapter leaves checksums to finish, one packet at a time");
      return;
    }
  }
  log::debug("tunnel", "the adapter has no offloads: packets cross one at a time");
}

}  // namespace

struct PacketDevice::State {
  int fd = -1;
  std::size_t header_size = 0;
  std::string name;
  unsigned index = 0;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

PacketDevice::PacketDevice(const std::string& name, int /*mtu: set with the addresses*/,
                           bool offload)
    : state_(std::make_unique<State>()) {
  state_->fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (state_->fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open /dev/net/tun");
  }
  ifreq request{};
  request.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (offload ? IFF_VNET_HDR : 0));
  const std::string wanted = usable_name(name) ? name : "zelmor%d";
  std::memcpy(request.ifr_name, wanted.c_str(), wanted.size());
  if (::ioctl(state_->fd, TUNSETIFF, &request) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create the tunnel adapter " + wanted);
  }
  if (offload) {
    enable_offloads(state_->fd);
    state_->header_size = OffloadHeader::kSize;
  }
  state_->name = request.ifr_name;
  state_->index = ::if_nametoindex(request.ifr_name);
  if (state_->index == 0) {
    throw std::system_error(errno, std::generic_category(), "the tunnel adapter vanished");
  }
}

PacketDevice::~PacketDevice() = default;

const std::string& PacketDevice::name() const {
  return state_->name;
}
unsigned PacketDevice::index() const {
  return state_->index;
}
std::uint64_t PacketDevice::luid() const {
  return 0;
}
std::size_t PacketDevice::offload_header_size() const {
  return state_->header_size;
}

std::optional<std::size_t> PacketDevice::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(state_->fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

bool PacketDevice::write(std::span<const std::uint8_t> header,
                         std::span<const std::uint8_t> packet) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                    {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
  for (;;) {
    const ssize_t sent = ::writev(state_->fd, parts, 2);
    if (sent >= 0) return static_cast<std::size_t>(sent) == header.size() + packet.size();
    if (errno != EINTR) return false;
  }
}

std::intptr_t PacketDevice::duplicate_wait_handle() const {
  const int fd = ::fcntl(state_->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot watch the adapter");
  return fd;
}

}  // namespace zelmor::engine::tun
