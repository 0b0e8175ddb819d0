/*
 * Puts the platform's PacketDevice on a Boost.Asio executor. The device does the non-blocking
 * reads and writes, while a waiter built from a duplicate of its wait handle tells the event loop
 * when packets may be waiting. After close(), the `closed` flag makes read return empty and write
 * return false, but the device itself stays open until the object is destroyed.
 */
#include "tun/tun_device.hpp"

#include "tun/packet_device.hpp"

#include <boost/asio/use_awaitable.hpp>

#ifdef _WIN32
#include <boost/asio/windows/object_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

namespace zelmor::engine::tun {

namespace asio = boost::asio;

// The packet device is event-loop free; only the wait for "packets are there" differs between
// the platforms: a readable descriptor on Linux, a signalled event on Windows.
struct TunDevice::State {
#ifdef _WIN32
  using Waiter = asio::windows::object_handle;
  static Waiter::native_handle_type native(std::intptr_t handle) {
    return reinterpret_cast<Waiter::native_handle_type>(handle);
  }
#else
  using Waiter = asio::posix::stream_descriptor;
  static Waiter::native_handle_type native(std::intptr_t handle) {
    return static_cast<int>(handle);
  }
#endif
  // The device must exist before the waiter asks it for a handle; declaring device before waiter
  // makes the members initialise in that order.
  State(asio::any_io_executor executor, const std::string& name, int mtu, bool offload)
      : device(name, mtu, offload),
        waiter(std::move(executor), native(device.duplicate_wait_handle())) {}

  PacketDevice device;
  Waiter waiter;
  bool closed = false;
};

TunDevice::TunDevice(asio::any_io_executor executor, const std::string& name, int mtu, bool offload)
    : state_(std::make_unique<State>(std::move(executor), name, mtu, offload)) {}

TunDevice::~TunDevice() = default;

const std::string& TunDevice::name() const {
  return state_->device.name();
}
unsigned TunDevice::index() const {
  return state_->device.index();
}
std::uint64_t TunDevice::luid() const {
  return state_->device.luid();
}

asio::awaitable<void> TunDevice::wait_readable() {
#ifdef _WIN32
  co_await state_->waiter.async_wait(asio::use_awaitable);
#else
  co_await state_->waiter.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
#endif
}

std::optional<std::size_t> TunDevice::read(std::span<std::uint8_t> buffer) {
  if (state_->closed) return std::nullopt;
  return state_->device.read(buffer);
}

std::size_t TunDevice::offload_header_size() const {
  return state_->device.offload_header_size();
}

bool TunDevice::write(std::span<const std::uint8_t> header, std::span<const std::uint8_t> packet) {
  return !state_->closed && state_->device.write(header, packet);
}

// Cancelling makes a pending wait_readable end with operation_aborted, and the flag keeps later
// reads and writes from reaching the device.
void TunDevice::close() {
  state_->closed = true;
  boost::system::error_code ignored;
  state_->waiter.cancel(ignored);
}

}  // namespace zelmor::engine::tun
