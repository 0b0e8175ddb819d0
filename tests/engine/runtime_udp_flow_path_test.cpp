// A UDP flow whose destination sniffing replaced by a name ("routeOnly" false): the path is
// opened for the name, and the flow's datagrams, addressed as the application sent them, must
// reach it and its answers come back.
#include "outbound/vless_datagram_path.hpp"
#include "runtime/inbound_routing.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>

namespace zelmor::engine::runtime {
namespace {

namespace asio = boost::asio;

// The VLESS connection under the UDP association: records what is written, reads `downlink`.
class RecordingStream final : public ByteStream {
 public:
  // `written` is held by reference, so the vector the test declares must outlive the stream and
  // every coroutine that writes through it; `downlink` is moved in and owned.
  RecordingStream(asio::any_io_executor executor, std::vector<std::byte>& written,
                  std::vector<std::byte> downlink)
      : executor_(std::move(executor)), written_(written), downlink_(std::move(downlink)) {}
  asio::any_io_executor get_executor() override { return executor_; }
  // Hands out `downlink` front to back, at most one buffer's worth per call. A 4-byte buffer over
  // the 8-byte frame of "answer" gets 4, then 4, and the next call throws eof instead of returning
  // 0.
  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    if (read_ == downlink_.size()) throw boost::system::system_error(asio::error::eof);
    const std::size_t n = std::min(buffer.size(), downlink_.size() - read_);
    std::memcpy(buffer.data(), downlink_.data() + read_, n);
    read_ += n;
    co_return n;
  }
  // Appends every byte, so after the run `written` holds the whole uplink in order and can be
  // compared with one expected frame.
  asio::awaitable<void> write(std::span<const std::byte> data) override {
    written_.insert(written_.end(), data.begin(), data.end());
    co_return;
  }
  asio::awaitable<void> shutdown_write() override { co_return; }
  void close() override {}

 private:
  asio::any_io_executor executor_;
  std::vector<std::byte>& written_;
  std::vector<std::byte> downlink_;
  std::size_t read_ = 0;
};

// A two-byte big-endian length followed by the payload bytes: "answer" (6 bytes) becomes 0x00 0x06
// and then its six characters.
std::vector<std::byte> frame(std::string_view payload) {
  std::vector<std::byte> out{std::byte(payload.size() >> 8), std::byte(payload.size() & 0xFF)};
  for (char c : payload) out.push_back(std::byte(c));
  return out;
}

TEST(UdpFlowPath, DatagramsToTheAddressReachAPathOpenedForTheSniffedName) {
  asio::io_context io;
  const Destination address{asio::ip::make_address("198.51.100.7"), 443, Network::udp};
  const Destination name{std::string("video.example"), 443, Network::udp};
  std::vector<std::byte> written;
  auto vless = std::make_unique<VlessDatagramPath>(
      std::make_unique<RecordingStream>(io.get_executor(), written, frame("answer")), name);
  // The VLESS path was opened for `name`, while the application addresses its datagrams to
  // `address`; path_for_flow gets both.
  auto path = path_for_flow(std::move(vless), address, name);

  auto future = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Datagram> {
        const std::string query = "quic initial";
        // Sent to the numeric address, yet the expected uplink below is just the framed payload.
        // The path must therefore pass the datagram on even though its destination differs from
        // the name the path was opened for.
        co_await path->send(address, std::as_bytes(std::span(query)));
        co_return co_await path->receive();
      }(),
      asio::use_future);
  // run() returns once the send and the receive have both finished, so the future is ready when
  // get() is called.
  io.run();
  EXPECT_EQ(written, frame("quic initial")) << "the flow's datagram was dropped";
  const Datagram answer = future.get();
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(answer.payload.data()), answer.payload.size()),
      "answer");
}

TEST(UdpFlowPath, AFlowWithoutANameUsesThePathAsItIs) {
  asio::io_context io;
  const Destination address{asio::ip::make_address("198.51.100.7"), 443, Network::udp};
  std::vector<std::byte> written;
  auto vless = std::make_unique<VlessDatagramPath>(
      std::make_unique<RecordingStream>(io.get_executor(), written, std::vector<std::byte>{}),
      address);
  // Taken before the move, because `vless` is empty afterwards.
  DatagramPath* raw = vless.get();
  // With the address and the name equal, the same object comes back, compared by pointer.
  EXPECT_EQ(path_for_flow(std::move(vless), address, address).get(), raw);
}

}  // namespace
}  // namespace zelmor::engine::runtime
