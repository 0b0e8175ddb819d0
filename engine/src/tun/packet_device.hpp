#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zelmor::engine::tun {

// The operating system's tunnel adapter as a raw IP packet device, without any event loop
// (TunDevice puts it on Asio). Linux: a /dev/net/tun interface that is not persistent, so it
// and every address and route on it disappear when the process ends, however it ends.
// Windows: a Wintun adapter (wintun.dll loaded at run time from beside the program) and a
// session; the adapter likewise goes with the process.
class PacketDevice {
 public:
  // Creates the adapter named `name` (Linux: a free "zelmor<n>" when the name is unusable).
  // `offload` asks for segmentation and checksum offload where the system has them (Linux);
  // without, every packet crosses one by one, at most an MTU each, with finished checksums.
  // Throws std::system_error with the system's words on failure.
  PacketDevice(const std::string& name, int mtu, bool offload = true);
  ~PacketDevice();
  PacketDevice(const PacketDevice&) = delete;
  PacketDevice& operator=(const PacketDevice&) = delete;

  const std::string& name() const;
  unsigned index() const;
  std::uint64_t luid() const;  // Windows only; 0 elsewhere

  // Bytes of offload header (OffloadHeader) in front of every packet read and written, so that
  // bulk TCP crosses the adapter in segments of up to 64 KiB instead of one per MTU, its
  // checksum left to the kernel; 0 without offload.
  std::size_t offload_header_size() const;

  // One packet (with its offload header) into `buffer`, or empty when none is waiting. Never
  // blocks.
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer);
  // Hands one packet to the system, `header` being its offload header (offload_header_size()
  // bytes; empty without offload); false when it was dropped (the device is full or gone).
  bool write(std::span<const std::uint8_t> header, std::span<const std::uint8_t> packet);
  // A new handle (Linux: a file descriptor, Windows: an event HANDLE) that becomes ready when
  // packets wait; the caller owns and closes it.
  std::intptr_t duplicate_wait_handle() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::engine::tun
