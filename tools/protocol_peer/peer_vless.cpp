#include "tools/protocol_peer/peer_vless.hpp"

#include "tools/protocol_peer/peer_vision.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <optional>

namespace zelmor::peer {

namespace {

using asio::ip::tcp;
using asio::ip::udp;

bool in_network(const asio::ip::address& candidate, const asio::ip::address& network,
                unsigned prefix) {
  if (candidate.is_v4() != network.is_v4()) return false;
  const auto a = candidate.is_v4() ? std::vector<std::uint8_t>(candidate.to_v4().to_bytes().begin(),
                                                               candidate.to_v4().to_bytes().end())
                                   : std::vector<std::uint8_t>(candidate.to_v6().to_bytes().begin(),
                                                               candidate.to_v6().to_bytes().end());
  const auto b = network.is_v4() ? std::vector<std::uint8_t>(network.to_v4().to_bytes().begin(),
                                                             network.to_v4().to_bytes().end())
                                 : std::vector<std::uint8_t>(network.to_v6().to_bytes().begin(),
                                                             network.to_v6().to_bytes().end());
  for (unsigned bit = 0; bit < prefix && bit < a.size() * 8; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
  }
  return true;
}

bool allowed(const asio::ip::address& address, const VlessPolicy& policy) {
  if (address.is_loopback()) return true;
  for (const auto& [network, prefix] : policy.allowed) {
    if (in_network(address, network, prefix)) return true;
  }
  return false;
}

struct Target {
  asio::ip::address address;
  std::uint16_t port = 0;
};

// Reads port, address type and address (VLESS order: port first).
asio::awaitable<std::optional<Target>> read_target(Conn& conn, const VlessPolicy& policy) {
  std::array<std::uint8_t, 3> head{};
  if (!co_await read_exact(conn, head)) co_return std::nullopt;
  Target target;
  target.port = static_cast<std::uint16_t>(head[0] << 8 | head[1]);
  if (head[2] == 1) {
    asio::ip::address_v4::bytes_type bytes{};
    if (!co_await read_exact(conn, bytes)) co_return std::nullopt;
    target.address = asio::ip::address_v4(bytes);
  } else if (head[2] == 3) {
    asio::ip::address_v6::bytes_type bytes{};
    if (!co_await read_exact(conn, bytes)) co_return std::nullopt;
    target.address = asio::ip::address_v6(bytes);
  } else if (head[2] == 2) {
    std::array<std::uint8_t, 1> length{};
    if (!co_await read_exact(conn, length)) co_return std::nullopt;
    std::string name(length[0], '\0');
    if (!co_await read_exact(conn,
                             std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size())))
      co_return std::nullopt;
    const auto mapped = policy.hosts.find(name);
    boost::system::error_code error;
    target.address =
        asio::ip::make_address(mapped == policy.hosts.end() ? name : mapped->second, error);
    if (error) {
      std::cerr << "peer: refusing unmapped name " << name << "\n";
      co_return std::nullopt;
    }
  } else {
    co_return std::nullopt;
  }
  if (!allowed(target.address, policy)) {
    std::cerr << "peer: refusing destination " << target.address << "\n";
    co_return std::nullopt;
  }
  co_return target;
}

// Writes downlink data with the response header in front of the first piece.
class Downlink {
 public:
  // Under the Vision flow the flow's connection writes the response header itself.
  explicit Downlink(Conn& conn, bool header_sent = false)
      : conn_(conn), header_sent_(header_sent) {}
  asio::awaitable<void> send(std::span<const std::uint8_t> data) {
    if (!header_sent_) {
      std::vector<std::uint8_t> first = {0x00, 0x00};
      first.insert(first.end(), data.begin(), data.end());
      header_sent_ = true;
      co_await conn_.write(first);
    } else {
      co_await conn_.write(data);
    }
  }

 private:
  Conn& conn_;
  bool header_sent_ = false;
};

asio::awaitable<void> relay_tcp(std::shared_ptr<Conn> conn, Target target, bool vision) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<tcp::socket>(executor);
  co_await socket->async_connect({target.address, target.port}, asio::use_awaitable);
  // Uplink on a coroutine of its own; the downlink decides when the relay ends.
  asio::co_spawn(
      executor,
      [](std::shared_ptr<Conn> from, std::shared_ptr<tcp::socket> to) -> asio::awaitable<void> {
        std::vector<std::uint8_t> buffer(32 * 1024);
        boost::system::error_code ignored;
        try {
          for (;;) {
            const std::size_t count = co_await from->read(buffer);
            if (count == 0) break;
            co_await asio::async_write(*to, asio::buffer(buffer.data(), count),
                                       asio::use_awaitable);
          }
        } catch (const std::exception&) {
          // The client went away: so does the relay.
          to->close(ignored);
          co_return;
        }
        to->shutdown(tcp::socket::shutdown_send, ignored);
      }(conn, socket),
      [](std::exception_ptr) {});
  Downlink down(*conn, vision);
  std::vector<std::uint8_t> buffer(32 * 1024);
  for (;;) {
    auto [error, count] =
        co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    co_await down.send(std::span(buffer.data(), count));
  }
  co_await conn->finish();
  boost::system::error_code ignored;
  socket->close(ignored);
}

// UDP without a flow: every packet is length[2] + payload, to the one destination.
asio::awaitable<void> relay_udp(std::shared_ptr<Conn> conn, Target target) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(executor);
  socket->open(target.address.is_v4() ? udp::v4() : udp::v6());
  asio::co_spawn(
      executor,
      [](std::shared_ptr<Conn> from, std::shared_ptr<udp::socket> to,
         udp::endpoint peer) -> asio::awaitable<void> {
        for (;;) {
          std::array<std::uint8_t, 2> length{};
          if (!co_await read_exact(*from, length)) break;
          std::vector<std::uint8_t> packet(length[0] << 8 | length[1]);
          if (!co_await read_exact(*from, packet)) break;
          co_await to->async_send_to(asio::buffer(packet), peer, asio::use_awaitable);
        }
        boost::system::error_code ignored;
        to->close(ignored);
      }(conn, socket, udp::endpoint(target.address, target.port)),
      [socket](std::exception_ptr) {
        boost::system::error_code ignored;
        socket->close(ignored);
      });
  Downlink down(*conn);
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    udp::endpoint from;
    auto [error, count] =
        co_await socket->async_receive_from(asio::buffer(buffer.data() + 2, buffer.size() - 2),
                                            from, asio::as_tuple(asio::use_awaitable));
    if (error) break;
    buffer[0] = static_cast<std::uint8_t>(count >> 8);
    buffer[1] = static_cast<std::uint8_t>(count);
    co_await down.send(std::span(buffer.data(), count + 2));
  }
  co_await conn->finish();
}

// UDP under the Vision flow: XUDP frames on the mux command, one session (id 0).
asio::awaitable<void> relay_xudp(std::shared_ptr<Conn> conn, const VlessPolicy& policy) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(executor);
  socket->open(udp::v4());
  auto down_started = std::make_shared<bool>(false);
  asio::co_spawn(
      executor,
      [](std::shared_ptr<Conn> from, std::shared_ptr<udp::socket> to,
         const VlessPolicy& rules) -> asio::awaitable<void> {
        for (;;) {
          std::array<std::uint8_t, 2> length{};
          if (!co_await read_exact(*from, length)) break;
          const std::size_t meta_length = length[0] << 8 | length[1];
          if (meta_length < 4 || meta_length > 512) throw std::runtime_error("bad XUDP meta");
          std::vector<std::uint8_t> meta(meta_length);
          if (!co_await read_exact(*from, meta)) break;
          std::vector<std::uint8_t> data;
          if ((meta[3] & 1) != 0) {
            std::array<std::uint8_t, 2> data_length{};
            if (!co_await read_exact(*from, data_length)) break;
            data.resize(data_length[0] << 8 | data_length[1]);
            if (!co_await read_exact(*from, data)) break;
          }
          if (meta[2] != 1 && meta[2] != 2) break;
          if (meta.size() < 4 + 1 + 2 + 1 + 4 || meta[4] != 2 || meta[7] != 1) continue;
          asio::ip::address_v4::bytes_type bytes{};
          std::copy(meta.begin() + 8, meta.begin() + 12, bytes.begin());
          const asio::ip::address address = asio::ip::address_v4(bytes);
          if (!allowed(address, rules)) continue;
          const std::uint16_t port = static_cast<std::uint16_t>(meta[5] << 8 | meta[6]);
          co_await to->async_send_to(asio::buffer(data), udp::endpoint(address, port),
                                     asio::use_awaitable);
        }
        boost::system::error_code ignored;
        to->close(ignored);
      }(conn, socket, policy),
      [socket](std::exception_ptr) {
        boost::system::error_code ignored;
        socket->close(ignored);
      });
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    udp::endpoint from;
    auto [error, count] = co_await socket->async_receive_from(asio::buffer(buffer), from,
                                                              asio::as_tuple(asio::use_awaitable));
    if (error) break;
    // A keep frame naming the source: session 0, status keep, option data, UDP, port, IPv4.
    std::vector<std::uint8_t> frame = {
        0, 12, 0, 0, 2, 1, 2, std::uint8_t(from.port() >> 8), std::uint8_t(from.port()), 1};
    const auto source = from.address().to_v4().to_bytes();
    frame.insert(frame.end(), source.begin(), source.end());
    frame.push_back(static_cast<std::uint8_t>(count >> 8));
    frame.push_back(static_cast<std::uint8_t>(count));
    frame.insert(frame.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    co_await conn->write(frame);
  }
  co_await conn->finish();
}

}  // namespace

asio::awaitable<void> serve_vless(std::shared_ptr<Conn> conn, const VlessPolicy& policy) {
  std::array<std::uint8_t, 18> head{};
  if (!co_await read_exact(*conn, head) || head[0] != 0 ||
      !std::equal(policy.user.begin(), policy.user.end(), head.begin() + 1)) {
    std::cerr << "peer: refusing an unknown user\n";
    conn->close();
    co_return;
  }
  std::vector<std::uint8_t> addons(head[17]);
  std::array<std::uint8_t, 1> command{};
  if (!co_await read_exact(*conn, addons) || !co_await read_exact(*conn, command)) {
    conn->close();
    co_return;
  }
  static constexpr std::string_view kVision = "\x0a\x10xtls-rprx-vision";
  const bool vision =
      std::string_view(reinterpret_cast<const char*>(addons.data()), addons.size()) == kVision;
  if (vision != policy.vision || (vision && command[0] == 2) || (!vision && command[0] == 3)) {
    // A Vision user's TCP needs the flow, and its UDP comes as XUDP on the mux command.
    std::cerr << "peer: refusing a request whose flow does not fit the user\n";
    conn->close();
    co_return;
  }
  if (command[0] == 3) {
    // The mux command names no destination: the flow's frames start right away.
    conn = std::make_shared<VisionConn>(conn, policy.user);
    try {
      co_await relay_xudp(conn, policy);
    } catch (const std::exception& error) {
      std::cerr << "peer: XUDP ended: " << error.what() << "\n";
    }
    conn->close();
    co_return;
  }
  const auto target = co_await read_target(*conn, policy);
  if (!target) {
    conn->close();
    co_return;
  }
  // The flow's frames start after the request header.
  if (vision) conn = std::make_shared<VisionConn>(conn, policy.user);
  try {
    if (command[0] == 1) {
      co_await relay_tcp(conn, *target, vision);
    } else if (command[0] == 2) {
      co_await relay_udp(conn, *target);
    }
  } catch (const std::exception& error) {
    std::cerr << "peer: relay ended: " << error.what() << "\n";
  }
  conn->close();
}

}  // namespace zelmor::peer
