/*
 * Serves the gRPC tunnel transport. serve_grpc checks the request's method, path and content type,
 * then answers 404 or 200 and hands a GrpcCall to serve_vless as its connection. GrpcCall wraps
 * one H2Exchange: read unpacks gRPC-framed protobuf messages into a byte queue and hands them out
 * in buffer-sized pieces, write packs each chunk as one message, and finish sets grpc-status 0
 * before ending the stream.
 */
#include "tools/protocol_peer/peer_grpc.hpp"

#include <cstring>
#include <iostream>

namespace zelmor::peer {

namespace {

// The proxied bytes out of and into gRPC messages on one call.
class GrpcCall final : public Conn {
 public:
  explicit GrpcCall(std::shared_ptr<H2Exchange> exchange) : exchange_(std::move(exchange)) {}

  // Loops because a message can carry no field bytes at all. Bytes left over from a message stay
  // in data_ for the next call.
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
    while (data_.empty()) {
      // One whole message: 1 flag byte, 4 length bytes, the protobuf.
      std::array<std::uint8_t, 5> prefix{};
      // A request body that ends on a message boundary is a clean end of data. If it ends inside a
      // message, the read below throws instead.
      if (!co_await read_exact(*exchange_, prefix)) co_return 0;
      if (prefix[0] != 0) throw std::runtime_error("compressed message");
      // The length is big-endian; prefix bytes 00 00 00 01 04 give 260.
      const std::uint32_t length =
          std::uint32_t(prefix[1]) << 24 | prefix[2] << 16 | prefix[3] << 8 | prefix[4];
      // Caps one message at 8 MiB (8 << 20 = 8,388,608 bytes) before allocating it.
      if (length > (8u << 20)) throw std::runtime_error("message too long");
      std::vector<std::uint8_t> message(length);
      if (!co_await read_exact(*exchange_, message)) throw std::runtime_error("cut message");
      std::size_t at = 0;
      while (at < message.size()) {
        // Only the one-byte tag 0x0A (field 1, length-delimited) is accepted. TunMulti's repeated
        // fields are simply concatenated.
        const std::uint8_t tag = message[at++];
        std::uint64_t size = 0;
        // Varint: each byte adds 7 bits, low group first, and a set high bit means another byte
        // follows. For example, 0xAC 0x02 gives 44 + 2·128 = 300. The shift limit allows at most 9
        // bytes.
        for (int shift = 0;; shift += 7) {
          if (at >= message.size() || shift > 56) throw std::runtime_error("bad varint");
          const std::uint8_t b = message[at++];
          size |= std::uint64_t(b & 0x7F) << shift;
          if ((b & 0x80) == 0) break;
        }
        // Checking against the bytes remaining keeps the copy inside the message.
        if (tag != 0x0A || size > message.size() - at) throw std::runtime_error("bad field");
        data_.insert(data_.end(), message.begin() + static_cast<long>(at),
                     message.begin() + static_cast<long>(at + size));
        at += size;
      }
    }
    const std::size_t count = std::min(buffer.size(), data_.size());
    std::memcpy(buffer.data(), data_.data(), count);
    data_.erase(data_.begin(), data_.begin() + static_cast<long>(count));
    co_return count;
  }

  // Each chunk becomes one message. 300 bytes encode as 0x0A 0xAC 0x02 followed by the data, so
  // the length is 303 and the prefix is 00 00 00 01 2F. Flag byte 0 means uncompressed.
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override {
    std::vector<std::uint8_t> field = {0x0A};
    std::uint64_t size = data.size();
    do {
      std::uint8_t b = size & 0x7F;
      size >>= 7;
      if (size != 0) b |= 0x80;
      field.push_back(b);
    } while (size != 0);
    const std::uint32_t length = static_cast<std::uint32_t>(field.size() + data.size());
    std::vector<std::uint8_t> message = {0, std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                                         std::uint8_t(length >> 8), std::uint8_t(length)};
    message.insert(message.end(), field.begin(), field.end());
    message.insert(message.end(), data.begin(), data.end());
    co_await exchange_->write(message);
  }

  // The trailers must be set before finish, because the exchange's body callback submits them once
  // the queued output drains.
  asio::awaitable<void> finish() override {
    exchange_->set_trailers({{"grpc-status", "0"}});
    co_await exchange_->finish();
  }
  void close() override { exchange_->close(); }

 private:
  std::shared_ptr<H2Exchange> exchange_;
  std::vector<std::uint8_t> data_;
};

}  // namespace

asio::awaitable<void> serve_grpc(std::shared_ptr<H2Exchange> exchange, std::string service,
                                 const VlessPolicy& policy) {
  const bool known =
      exchange->path() == "/" + service + "/Tun" || exchange->path() == "/" + service + "/TunMulti";
  if (exchange->method() != "POST" || !known ||
      !exchange->header("content-type").starts_with("application/grpc")) {
    std::cerr << "peer: gRPC refused " << exchange->method() << " " << exchange->path() << "\n";
    // end=true sends the status without a body and closes the stream.
    exchange->respond(404, {}, true);
    co_return;
  }
  // The response headers are submitted now, and the body follows through GrpcCall::write.
  exchange->respond(200, {{"content-type", "application/grpc"}});
  co_await serve_vless(std::make_shared<GrpcCall>(exchange), policy);
}

}  // namespace zelmor::peer
