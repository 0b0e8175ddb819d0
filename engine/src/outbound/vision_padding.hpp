#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace zelmor::engine::vision {

// Frame commands of the "xtls-rprx-vision" flow.
enum class Command : std::uint8_t { padding_continue = 0, padding_end = 1, padding_direct = 2 };

// A frame never makes the first write exceed this, UUID and header included.
inline constexpr std::size_t kMaxFrame = 8192;
inline constexpr std::size_t kHeader = 5;

// How much zero padding a frame of `content` bytes gets. `random` is a uniform random number;
// long padding (the first frame, inner TLS handshakes, the first application data) lifts small
// frames to 900..1399 bytes, short padding adds 0..255.
std::size_t padding_length(std::size_t content, bool long_padding, std::uint32_t random);

// One frame: [UUID when `uuid` is given] command, content length, padding length, content,
// zero padding.
std::vector<std::byte> frame(const std::array<std::uint8_t, 16>* uuid, Command command,
                             std::span<const std::byte> content, std::size_t padding);

// Takes the flow's frames off a downlink. The first bytes decide: when they start with the
// user's UUID (and there are at least 21 of them) the stream is padded and frames are
// unwrapped until a frame with a command other than continue; otherwise everything passes
// through unchanged. State is kept across reads, so frames may be split anywhere.
class Unpadder {
 public:
  explicit Unpadder(const std::array<std::uint8_t, 16>& uuid) : uuid_(uuid) {}

  // Appends the payload contained in `input` to `out`. Returns the number of input bytes
  // consumed: all of them, except that consumption stops right after the frame that carried
  // "direct" (the rest of the input then belongs to the raw connection).
  std::size_t feed(std::span<const std::byte> input, std::vector<std::byte>& out);

  bool direct() const { return state_ == State::direct; }
  // True once frames have ended (or never started): data passes through as it is.
  bool plain() const { return state_ == State::plain || state_ == State::direct; }

 private:
  enum class State : std::uint8_t { start, header, content, padding, plain, direct };
  // After a frame's padding: the next header, plain data or raw data by its command.
  void end_frame();
  State state_ = State::start;
  const std::array<std::uint8_t, 16>& uuid_;
  std::vector<std::byte> pending_;  // bytes of the start or a header not complete yet
  Command command_ = Command::padding_continue;
  std::size_t content_left_ = 0;
  std::size_t padding_left_ = 0;
};

// Whether `data` starts an inner TLS ClientHello (16 03 xx xx xx 01).
bool is_client_hello(std::span<const std::byte> data);
// Whether `data` starts with complete TLS application-data records (17 03 03).
bool is_application_data(std::span<const std::byte> data);

}  // namespace zelmor::engine::vision
