#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zelmor::engine::tun {

// The tunnel adapter (see PacketDevice) on the engine's event loop: raw IP packets in and out.
// Reads and writes never block: the caller awaits readability and drains what is there.
class TunDevice {
 public:
  // Creates the adapter named `name` (a free name is chosen when it is empty or unusable).
  // Throws std::system_error with the system's words on failure.
  // `offload`: see PacketDevice.
  TunDevice(boost::asio::any_io_executor executor, const std::string& name, int mtu,
            bool offload = true);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  const std::string& name() const;
  unsigned index() const;
  std::uint64_t luid() const;

  // Completes when a packet may be waiting; throws operation_aborted after close().
  boost::asio::awaitable<void> wait_readable();
  // See PacketDevice: reads and writes carry an offload header of this size in front.
  std::size_t offload_header_size() const;
  // One packet into `buffer`, or empty when none is waiting.
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer);
  // Queues one packet for the system; false when it was dropped (the device is full or gone:
  // IP tolerates loss, and blocking here would stall every connection).
  bool write(std::span<const std::uint8_t> header, std::span<const std::uint8_t> packet);
  // Ends pending waits; the adapter itself goes when the object is destroyed.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::engine::tun
