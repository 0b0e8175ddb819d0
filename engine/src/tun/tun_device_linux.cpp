/*
 * Opens a Linux tun adapter through /dev/net/tun as a non-blocking descriptor owned by a
 * Boost.Asio stream_descriptor. When the requested name is unusable, the kernel picks one from the
 * zelmor%d pattern. wait_readable awaits readability on that descriptor, and read and write then
 * move one packet per system call, with no packet-information prefix. close only cancels pending
 * waits; the descriptor is closed when the object goes.
 */
#include "tun/tun_device.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zelmor::engine::tun {
namespace {

// A name must fit in IFNAMSIZ together with its terminating null and use only letters, digits,
// '-', '_' and '.'; any other name falls back to the numbered pattern.
bool usable_name(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

struct TunDevice::State {
  explicit State(boost::asio::any_io_executor executor) : descriptor(std::move(executor)) {}
  boost::asio::posix::stream_descriptor descriptor;
  std::string name;
  unsigned index = 0;
};

TunDevice::TunDevice(boost::asio::any_io_executor executor, const std::string& name, int mtu)
    : state_(std::make_unique<State>(std::move(executor))) {
  (void)mtu;  // set with the addresses, over netlink
  // With O_NONBLOCK, a read with nothing queued or a write to a full queue fails at once instead
  // of blocking, and read and write turn that failure into empty and false.
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open /dev/net/tun");
  }
  ifreq request{};
  // IFF_NO_PI drops the 4-byte packet-information header, so each read yields a bare IP packet.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  const std::string wanted = usable_name(name) ? name : "zelmor%d";
  // `wanted` is always shorter than IFNAMSIZ and `request` starts zeroed, so the copied name stays
  // null-terminated.
  std::memcpy(request.ifr_name, wanted.c_str(), wanted.size());
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(),
                            "cannot create the tunnel adapter " + wanted);
  }
  state_->descriptor.assign(fd);
  // The kernel writes the real name back, so a pattern such as zelmor%d arrives here as a numbered
  // name.
  state_->name = request.ifr_name;
  state_->index = ::if_nametoindex(request.ifr_name);
  // From here on state_ owns the descriptor, and its destruction closes the descriptor if this
  // throws.
  if (state_->index == 0) {
    throw std::system_error(errno, std::generic_category(), "the tunnel adapter vanished");
  }
}

TunDevice::~TunDevice() = default;

const std::string& TunDevice::name() const {
  return state_->name;
}
unsigned TunDevice::index() const {
  return state_->index;
}

boost::asio::awaitable<void> TunDevice::wait_readable() {
  co_await state_->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                         boost::asio::use_awaitable);
}

std::optional<std::size_t> TunDevice::read(std::span<std::uint8_t> buffer) {
  if (!state_->descriptor.is_open()) return std::nullopt;
  for (;;) {
    const ssize_t got = ::read(state_->descriptor.native_handle(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    // A call interrupted by a signal is retried; EAGAIN when nothing is queued, and any other
    // error, ends the read with empty.
    if (errno == EINTR) continue;
    return std::nullopt;
  }
}

bool TunDevice::write(std::span<const std::uint8_t> packet) {
  if (!state_->descriptor.is_open()) return false;
  for (;;) {
    const ssize_t sent = ::write(state_->descriptor.native_handle(), packet.data(), packet.size());
    // A write that takes fewer bytes than the packet holds is reported as false.
    if (sent >= 0) return static_cast<std::size_t>(sent) == packet.size();
    if (errno == EINTR) continue;
    return false;
  }
}

void TunDevice::close() {
  boost::system::error_code ignored;
  state_->descriptor.cancel(ignored);
}

}  // namespace zelmor::engine::tun
