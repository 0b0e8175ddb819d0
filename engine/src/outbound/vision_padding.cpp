/*
 * Builds and strips the padded frames of the Vision flow. padding_length picks how much zero
 * padding a frame gets, and frame lays out one frame. Unpadder is a state machine that walks a
 * downlink from the optional UUID prefix through header, content and padding, then on to plain or
 * raw data according to each frame's command. The two TLS checks look at record headers to tell
 * handshakes apart from application data.
 */
#include "outbound/vision_padding.hpp"

#include "transport/transport_error.hpp"

#include <algorithm>
#include <cstring>

namespace zelmor::engine::vision {

std::size_t padding_length(std::size_t content, bool long_padding, std::uint32_t random) {
  std::size_t padding = 0;
  if (content < 900 && long_padding) {
    // Long padding brings small content up to 900 + random % 500 bytes in total; 100 bytes of
    // content with random 1234 gets 234 + 900 - 100 = 1034 bytes of padding.
    padding = random % 500 + 900 - content;
  } else {
    padding = random % 256;
  }
  // Room for content plus padding in one frame once a UUID and the header are counted: 8192 - 16 -
  // 5 = 8171.
  const std::size_t room = kMaxFrame - 16 - kHeader;
  // Content that fills the room gets no padding; otherwise the padding is cut so the frame stays
  // within kMaxFrame.
  if (content >= room) return 0;
  return std::min(padding, room - content);
}

std::vector<std::byte> frame(const std::array<std::uint8_t, 16>* uuid, Command command,
                             std::span<const std::byte> content, std::size_t padding) {
  std::vector<std::byte> out;
  out.reserve(16 + kHeader + content.size() + padding);
  if (uuid != nullptr) {
    for (const auto byte : *uuid) out.push_back(static_cast<std::byte>(byte));
  }
  out.push_back(static_cast<std::byte>(command));
  // Both lengths are written as two bytes each, high byte first.
  out.push_back(static_cast<std::byte>(content.size() >> 8));
  out.push_back(static_cast<std::byte>(content.size()));
  out.push_back(static_cast<std::byte>(padding >> 8));
  out.push_back(static_cast<std::byte>(padding));
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), padding, std::byte{0});
  return out;
}

std::size_t Unpadder::feed(std::span<const std::byte> input, std::vector<std::byte>& out) {
  std::size_t at = 0;
  while (at < input.size()) {
    switch (state_) {
      case State::start: {
        // Gather up to UUID + header while the bytes still match the UUID.
        while (at < input.size() && pending_.size() < 16 + kHeader) {
          pending_.push_back(input[at++]);
          const std::size_t i = pending_.size() - 1;
          // Only the first 16 bytes are compared. As soon as one differs, everything gathered so
          // far, the mismatched byte included, is passed on, and the stream stays plain from then
          // on.
          if (i < 16 && pending_[i] != static_cast<std::byte>(uuid_[i])) {
            out.insert(out.end(), pending_.begin(), pending_.end());
            pending_.clear();
            state_ = State::plain;
            break;
          }
        }
        // All 16 UUID bytes matched and 21 bytes are in: the UUID is dropped, and the remaining
        // five bytes are the first header.
        if (state_ == State::start && pending_.size() == 16 + kHeader) {
          pending_.erase(pending_.begin(), pending_.begin() + 16);
          state_ = State::header;
        }
        // While bytes are still missing, the start state waits for the next call; otherwise the
        // header is read from pending_ at once.
        if (state_ != State::header) break;
        [[fallthrough]];
      }
      case State::header: {
        while (at < input.size() && pending_.size() < kHeader) pending_.push_back(input[at++]);
        if (pending_.size() < kHeader) break;
        const auto command = std::to_integer<std::uint8_t>(pending_[0]);
        // Commands above 2 (direct) are not part of the flow.
        if (command > 2) fail(TransportError::bad_response, "Vision: unknown frame command");
        command_ = static_cast<Command>(command);
        content_left_ = std::to_integer<std::size_t>(pending_[1]) << 8 |
                        std::to_integer<std::size_t>(pending_[2]);
        padding_left_ = std::to_integer<std::size_t>(pending_[3]) << 8 |
                        std::to_integer<std::size_t>(pending_[4]);
        pending_.clear();
        state_ = State::content;
        break;
      }
      case State::content: {
        // Content may end mid-input or carry over into later calls; content_left_ tracks how much
        // is still owed.
        const std::size_t take = std::min(content_left_, input.size() - at);
        out.insert(out.end(), input.begin() + static_cast<long>(at),
                   input.begin() + static_cast<long>(at + take));
        at += take;
        content_left_ -= take;
        // A zero content length passes through here without taking a byte.
        if (content_left_ == 0) state_ = State::padding;
        break;
      }
      case State::padding: {
        const std::size_t take = std::min(padding_left_, input.size() - at);
        // Padding bytes are skipped and never copied to out.
        at += take;
        padding_left_ -= take;
        if (padding_left_ > 0) break;
        end_frame();
        // Stops at the end of the direct frame, and the caller learns how far input was read; the
        // rest is raw data.
        if (state_ == State::direct) return at;
        break;
      }
      case State::plain:
        // Once plain, all remaining input is payload as it is.
        out.insert(out.end(), input.begin() + static_cast<long>(at), input.end());
        at = input.size();
        break;
      case State::direct:
        return at;
    }
  }
  // A frame whose content and padding are both empty ends exactly at the input's end.
  if (state_ == State::content && content_left_ == 0) state_ = State::padding;
  // Without this, a finished frame would wait for more input before its command took effect, and
  // direct() or plain() would report too late.
  if (state_ == State::padding && padding_left_ == 0) end_frame();
  return at;
}

// padding_continue expects another header, padding_end switches to plain, and padding_direct
// switches to raw.
void Unpadder::end_frame() {
  if (command_ == Command::padding_continue) {
    state_ = State::header;
  } else if (command_ == Command::padding_end) {
    state_ = State::plain;
  } else {
    state_ = State::direct;
  }
}

bool is_client_hello(std::span<const std::byte> data) {
  // Record type 0x16 (handshake), major version 3, and handshake type 1 (ClientHello) right after
  // the 5-byte record header.
  return data.size() >= 6 && data[0] == std::byte{0x16} && data[1] == std::byte{0x03} &&
         data[5] == std::byte{0x01};
}

bool is_application_data(std::span<const std::byte> data) {
  // Record type 0x17 (application data) with version bytes 03 03.
  return data.size() >= 5 && data[0] == std::byte{0x17} && data[1] == std::byte{0x03} &&
         data[2] == std::byte{0x03};
}

}  // namespace zelmor::engine::vision
