#pragma once

#include "tools/protocol_peer/peer_conn.hpp"

#include <array>
#include <memory>
#include <vector>

namespace zelmor::peer {

// The server's side of the "xtls-rprx-vision" flow over a client connection (TLS or
// REALITY). read() returns the client's uplink with its frames removed; write() sends the
// response header and padded frames, and once the target's traffic is TLS 1.3 application
// data, a frame with "direct" after which the downlink goes raw on the TCP socket.
class VisionConn final : public Conn {
 public:
  VisionConn(std::shared_ptr<Conn> inner, const std::array<std::uint8_t, 16>& user);

  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override;
  asio::awaitable<void> finish() override { return inner_->finish(); }
  void close() override { inner_->close(); }
  asio::ip::tcp::socket* raw_socket() override { return inner_->raw_socket(); }

 private:
  std::vector<std::uint8_t> framed(std::span<const std::uint8_t> data, std::uint8_t command,
                                   bool long_padding);

  std::shared_ptr<Conn> inner_;
  std::array<std::uint8_t, 16> user_;
  // Uplink.
  enum class Up { uuid, header, content, padding, plain };
  Up up_ = Up::uuid;
  std::vector<std::uint8_t> up_bytes_;
  std::size_t up_content_ = 0;
  std::size_t up_padding_ = 0;
  std::uint8_t up_command_ = 0;
  std::vector<std::uint8_t> up_ready_;
  // Downlink.
  bool first_write_ = true;
  bool padding_ = true;
  bool raw_ = false;
  bool inner_tls13_ = false;
  int writes_ = 0;
};

}  // namespace zelmor::peer
