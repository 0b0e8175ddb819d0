/*
 * Implements the server side of the Vision flow as a Conn wrapped around another Conn. read() runs
 * a byte-by-byte state machine over the uplink: it checks the 16-byte user id, then strips frame
 * headers and padding until a frame with a nonzero command switches it to passing bytes through.
 * write() wraps downlink data in padded frames built by framed() and picks each frame's command
 * from what the data looks like. After an end command it writes unframed, and after a direct
 * command it writes to the raw TCP socket, past the inner connection.
 */
#include "tools/protocol_peer/peer_vision.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <iostream>
#include <random>

namespace zelmor::peer {

namespace {

std::uint32_t random_number() {
  // One generator per process, seeded once from random_device; it only sets padding lengths.
  static std::mt19937 generator{std::random_device{}()};
  return generator();
}

// Whether a downlink buffer is a TLS 1.3 ServerHello with a cipher that allows going raw.
bool tls13_server_hello(std::span<const std::uint8_t> data) {
  // Requires a handshake record with handshake type 2; data[43] is the session-id length, after 5
  // record-header, 4 handshake-header, 2 version and 32 random bytes.
  if (data.size() < 50 || data[0] != 0x16 || data[1] != 0x03 || data[5] != 0x02) return false;
  const std::size_t session = data[43];
  if (data.size() < 46 + session) return false;
  // The cipher suite follows the session id and must be 0x13 0x01 through 0x13 0x04.
  const bool cipher =
      data[44 + session] == 0x13 && data[45 + session] >= 1 && data[45 + session] <= 4;
  static constexpr std::uint8_t kVersion[] = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04};
  // Searches the whole buffer for the six kVersion bytes rather than parsing the extensions.
  const bool version =
      std::search(data.begin(), data.end(), std::begin(kVersion), std::end(kVersion)) != data.end();
  return cipher && version;
}

}  // namespace

VisionConn::VisionConn(std::shared_ptr<Conn> inner, const std::array<std::uint8_t, 16>& user)
    : inner_(std::move(inner)), user_(user) {}

asio::awaitable<std::size_t> VisionConn::read(std::span<std::uint8_t> buffer) {
  std::array<std::uint8_t, 16 * 1024> chunk{};
  for (;;) {
    // Bytes decoded in an earlier call are handed out first; a caller with a smaller buffer gets
    // the rest on later calls.
    if (!up_ready_.empty()) {
      const std::size_t count = std::min(buffer.size(), up_ready_.size());
      std::memcpy(buffer.data(), up_ready_.data(), count);
      up_ready_.erase(up_ready_.begin(), up_ready_.begin() + static_cast<long>(count));
      co_return count;
    }
    // Once the uplink is plain and nothing is buffered, reads go straight into the caller's buffer
    // without copying.
    if (up_ == Up::plain) co_return co_await inner_->read(buffer);
    const std::size_t count = co_await inner_->read(chunk);
    if (count == 0) co_return 0;
    // Each byte advances the state; content bytes, and any bytes after the switch to plain in the
    // same chunk, collect in up_ready_.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t byte = chunk[i];
      switch (up_) {
        case Up::uuid:
          // Any mismatch with the configured user throws, ending the relay; up_bytes_.size() is
          // the position within the id.
          if (byte != user_[up_bytes_.size()]) throw std::runtime_error("Vision: wrong UUID");
          up_bytes_.push_back(byte);
          if (up_bytes_.size() == 16) {
            up_bytes_.clear();
            up_ = Up::header;
          }
          break;
        case Up::header:
          up_bytes_.push_back(byte);
          // The header is command[1], content length[2], padding length[2]: 00 00 03 00 02 takes 3
          // content bytes, skips 2 padding bytes, then expects another header. Command 0 means
          // another frame follows; any other value makes the rest plain.
          if (up_bytes_.size() == 5) {
            up_command_ = up_bytes_[0];
            up_content_ = std::size_t(up_bytes_[1]) << 8 | up_bytes_[2];
            up_padding_ = std::size_t(up_bytes_[3]) << 8 | up_bytes_[4];
            up_bytes_.clear();
            up_ = up_content_ > 0 ? Up::content : Up::padding;
            // A frame with neither content nor padding is finished at its header.
            if (up_ == Up::padding && up_padding_ == 0) {
              up_ = up_command_ == 0 ? Up::header : Up::plain;
            }
          }
          break;
        case Up::content:
          up_ready_.push_back(byte);
          if (--up_content_ == 0) {
            up_ = up_padding_ > 0 ? Up::padding : (up_command_ == 0 ? Up::header : Up::plain);
          }
          break;
        case Up::padding:
          if (--up_padding_ == 0) up_ = up_command_ == 0 ? Up::header : Up::plain;
          break;
        case Up::plain:
          up_ready_.push_back(byte);
          break;
      }
    }
  }
}

std::vector<std::uint8_t> VisionConn::framed(std::span<const std::uint8_t> data,
                                             std::uint8_t command, bool long_padding) {
  // Long padding brings short data up to 900 to 1399 bytes in all, so 100 data bytes get 800 to
  // 1299 padding bytes; otherwise padding is 0 to 255.
  std::size_t padding = long_padding && data.size() < 900
                            ? random_number() % 500 + 900 - data.size()
                            : random_number() % 256;
  // Caps a frame at 8192 bytes, counting 21 for the id and header; data of 8171 bytes or more gets
  // no padding.
  if (21 + data.size() + padding > 8192)
    padding = data.size() + 21 >= 8192 ? 0 : 8192 - 21 - data.size();
  std::vector<std::uint8_t> out;
  // The user id leads only the very first frame; write() adds the response header in front of it.
  if (first_write_) out.insert(out.end(), user_.begin(), user_.end());
  out.push_back(command);
  out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.push_back(static_cast<std::uint8_t>(padding >> 8));
  out.push_back(static_cast<std::uint8_t>(padding));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), padding, 0);
  first_write_ = false;
  return out;
}

asio::awaitable<void> VisionConn::write(std::span<const std::uint8_t> data) {
  // After a direct command the inner connection is bypassed and bytes go to the TCP socket
  // unchanged.
  if (raw_) {
    co_await asio::async_write(*inner_->raw_socket(), asio::buffer(data.data(), data.size()),
                               asio::use_awaitable);
    co_return;
  }
  // After an end command framing stops and data goes through the inner connection as it is.
  if (!padding_) {
    co_await inner_->write(data);
    co_return;
  }
  std::vector<std::uint8_t> out;
  if (first_write_) out = {0x00, 0x00};  // the VLESS response header, before any frame
  ++writes_;
  // Only the first downlink write is examined for a TLS 1.3 ServerHello, and that decides whether
  // application records may later go direct.
  if (writes_ == 1 && tls13_server_hello(data)) inner_tls13_ = true;
  const bool application =
      data.size() >= 3 && data[0] == 0x17 && data[1] == 0x03 && data[2] == 0x03;
  std::uint8_t command = 0;
  // Direct needs inner TLS 1.3, an application-data record and a raw socket to switch to;
  // otherwise an application record or the eighth framed write ends the padding.
  if (inner_tls13_ && application && inner_->raw_socket() != nullptr) {
    command = 2;  // direct
  } else if (application || writes_ >= 8) {
    command = 1;  // end
  }
  // Frames hold at most 8192 - 21 bytes; the command goes on the last.
  while (data.size() > 8171) {
    // For example, 20000 bytes become two 8171-byte frames with command 0 and a last frame of 3658
    // bytes that carries the command.
    const auto part = framed(data.first(8171), 0, false);
    out.insert(out.end(), part.begin(), part.end());
    data = data.subspan(8171);
  }
  // Long padding is used on the first write and on every write once the inner TLS is known to be
  // 1.3.
  const auto last = framed(data, command, inner_tls13_ || writes_ == 1);
  out.insert(out.end(), last.begin(), last.end());
  // All frames of one call go out in a single inner write.
  co_await inner_->write(out);
  if (command != 0) padding_ = false;
  if (command == 2) {
    raw_ = true;
    std::cerr << "peer: Vision downlink goes direct\n";
  }
}

}  // namespace zelmor::peer
