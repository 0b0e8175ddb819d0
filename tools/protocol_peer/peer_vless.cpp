/*
 * Serves VLESS requests on an accepted connection. serve_vless checks the request header's user
 * and flow, then dispatches on the command: TCP and UDP go to relay_tcp and relay_udp after
 * read_target, and the mux command goes to MuxRelay. Under the Vision flow the mux command instead
 * carries XUDP through relay_xudp. Destinations are checked against the policy's allow list, with
 * loopback always allowed, and names in a request first pass through its host map. Each relay runs
 * its uplink in a spawned coroutine and its downlink in the caller, which calls finish on the
 * connection once the downlink ends.
 */
#include "tools/protocol_peer/peer_vless.hpp"

#include "tools/protocol_peer/peer_vision.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <iostream>
#include <map>
#include <optional>

namespace zelmor::peer {

namespace {

using asio::ip::tcp;
using asio::ip::udp;

// An address's bytes, taken from one copy of them (iterators of two copies make no range).
std::vector<std::uint8_t> octets(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

bool in_network(const asio::ip::address& candidate, const asio::ip::address& network,
                unsigned prefix) {
  if (candidate.is_v4() != network.is_v4()) return false;
  const auto a = octets(candidate);
  const auto b = octets(network);
  for (unsigned bit = 0; bit < prefix && bit < a.size() * 8; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
  }
  return true;
}

bool allowed(const asio::ip::address& address, const VlessPolicy& policy) {
  // Loopback destinations pass without any policy entry.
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
  // After the 2-byte port, address type 1 reads four bytes, 3 reads sixteen, and 2 reads a
  // one-byte length and a name; any other type is refused.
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
    // A name is looked up in the policy's host map; an unmapped name must itself be an address
    // literal, since make_address does no resolving.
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
  // The check applies after mapping, to the address that will actually be dialled.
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
  // Puts the two-byte response header in front of the first piece only, so the client sees it with
  // the first downlink data.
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
  // A failed connect throws out to serve_vless, which logs it and closes the client.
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
        // A clean end of the client's uplink half-closes the target so it can still answer; an
        // exception closes it outright, which also ends the downlink loop below.
        to->shutdown(tcp::socket::shutdown_send, ignored);
      }(conn, socket),
      [](std::exception_ptr) {});
  // Under Vision, VisionConn writes the response header, so Downlink starts with it marked as
  // sent.
  Downlink down(*conn, vision);
  std::vector<std::uint8_t> buffer(32 * 1024);
  for (;;) {
    auto [error, count] =
        co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Any error, end of stream from the target included, ends the downlink.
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
          // Length bytes 0x01 0x2C read a 300-byte packet, sent as one datagram.
          std::vector<std::uint8_t> packet(length[0] << 8 | length[1]);
          if (!co_await read_exact(*from, packet)) break;
          co_await to->async_send_to(asio::buffer(packet), peer, asio::use_awaitable);
        }
        boost::system::error_code ignored;
        // Closing the socket when the uplink ends makes the receive below fail, which ends the
        // relay.
        to->close(ignored);
      }(conn, socket, udp::endpoint(target.address, target.port)),
      [socket](std::exception_ptr) {
        // The same close runs when the uplink coroutine throws.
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

// One frame of the mux command (XUDP's too): its metadata and its data, or nothing when the
// client's data ends first. Throws on metadata servers refuse.
struct MuxFrame {
  std::vector<std::uint8_t> meta;
  std::vector<std::uint8_t> data;
};

asio::awaitable<std::optional<MuxFrame>> read_mux_frame(Conn& conn) {
  std::array<std::uint8_t, 2> length{};
  if (!co_await read_exact(conn, length)) co_return std::nullopt;
  const std::size_t meta_length = length[0] << 8 | length[1];
  // Metadata must be 4 to 512 bytes; outside that range the frame throws instead of reading on.
  if (meta_length < 4 || meta_length > 512) throw std::runtime_error("bad mux metadata");
  MuxFrame frame;
  frame.meta.resize(meta_length);
  if (!co_await read_exact(conn, frame.meta)) co_return std::nullopt;
  // Bit 0 of the option byte (metadata byte 3) says a length-prefixed data part follows.
  if ((frame.meta[3] & 1) != 0) {
    std::array<std::uint8_t, 2> data_length{};
    if (!co_await read_exact(conn, data_length)) co_return std::nullopt;
    frame.data.resize(data_length[0] << 8 | data_length[1]);
    if (!co_await read_exact(conn, frame.data)) co_return std::nullopt;
  }
  co_return frame;
}

// UDP under the Vision flow: XUDP frames on the mux command, one session (id 0).
asio::awaitable<void> relay_xudp(std::shared_ptr<Conn> conn, const VlessPolicy& policy) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(executor);
  // IPv4 only: both the uplink parse and the downlink frame handle IPv4 addresses alone.
  socket->open(udp::v4());
  auto down_started = std::make_shared<bool>(false);
  asio::co_spawn(
      executor,
      [](std::shared_ptr<Conn> from, std::shared_ptr<udp::socket> to,
         const VlessPolicy& rules) -> asio::awaitable<void> {
        for (;;) {
          auto frame = co_await read_mux_frame(*from);
          if (!frame) break;
          const auto& meta = frame->meta;
          const auto& data = frame->data;
          // Only status 1 and 2 frames carry packets; any other status stops the uplink.
          if (meta[2] != 1 && meta[2] != 2) break;
          // Frames without a UDP IPv4 target in the expected places are skipped: network at byte
          // 4, port at 5 and 6, address type at 7, address at 8 to 11.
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
    // The metadata length 12 counts session[2], status, option, network, port[2], address type and
    // four address bytes; no response header is added here, because VisionConn writes it.
    const auto source = from.address().to_v4().to_bytes();
    frame.insert(frame.end(), source.begin(), source.end());
    frame.push_back(static_cast<std::uint8_t>(count >> 8));
    frame.push_back(static_cast<std::uint8_t>(count));
    frame.insert(frame.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    // Each datagram goes out as one frame in one write.
    co_await conn->write(frame);
  }
  co_await conn->finish();
}

// Bytes already read, as a Conn: lets a mux frame's metadata go through read_target.
class BytesConn final : public Conn {
 public:
  // Reads hand out the viewed bytes in order and return 0 once they are used up, and writes are
  // dropped; the viewed bytes must outlive the object.
  explicit BytesConn(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), count, buffer.begin());
    bytes_ = bytes_.subspan(count);
    co_return count;
  }
  asio::awaitable<void> write(std::span<const std::uint8_t>) override { co_return; }
  void close() override {}

 private:
  std::span<const std::uint8_t> bytes_;
};

// Flows multiplexed on the mux command (no flow): `metaLen[2] | session[2] | status[1] |
// option[1] | [network[1] port[2] atyp[1] addr] | [dataLen[2] data]`. Each new session dials
// its target; the client's keep frames carry its uplink, ours its downlink; either side's end
// frame ends the session.
class MuxRelay : public std::enable_shared_from_this<MuxRelay> {
 public:
  // policy is kept by reference and must outlive the relay and every session it spawns.
  MuxRelay(std::shared_ptr<Conn> conn, const VlessPolicy& policy)
      : conn_(std::move(conn)), policy_(policy) {}

  // Reads the client's frames until its data ends and routes each one by its two-byte session id.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    // Named: g++ 12 mishandles temporaries with destructors in a co_await.
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto frame = co_await read_mux_frame(*conn_);
      if (!frame) break;
      const auto& meta = frame->meta;
      auto& data = frame->data;
      const std::uint16_t id = static_cast<std::uint16_t>(meta[0] << 8 | meta[1]);
      const std::uint8_t status = meta[2];
      if (status == 1) {
        if (meta.size() < 5) throw std::runtime_error("mux: new session without a target");
        // Metadata from byte 5 on is port, address type and address, the order read_target
        // expects, so it is parsed through BytesConn.
        BytesConn target_bytes(std::span<const std::uint8_t>(meta).subspan(5));
        const auto target = co_await read_target(target_bytes, policy_);
        auto session = std::make_shared<Session>(executor);
        // Stored before the target check so end_session can find it and send an end frame with the
        // error option; a repeated id replaces the earlier entry.
        sessions_[id] = session;
        // Data in the opening frame becomes the first uplink piece.
        if (!data.empty()) session->up.push_back(std::move(data));
        if (!target) {
          end_session(id, true);
          continue;
        }
        // Network byte 2 selects UDP; every other value dials TCP.
        if (meta[4] == 2) {
          asio::co_spawn(executor, udp_session(self, id, *target), [](std::exception_ptr) {});
        } else {
          asio::co_spawn(executor, tcp_session(self, id, *target), [](std::exception_ptr) {});
        }
      } else if (status == 2 || status == 3) {
        const auto found = sessions_.find(id);
        // Frames for unknown or already ended sessions are dropped.
        if (found == sessions_.end()) continue;
        if (!data.empty()) found->second->up.push_back(std::move(data));
        if (status == 3) found->second->ended = true;
        // Cancelling the timer wakes the session's uplink loop waiting in wait_up.
        found->second->wake.cancel();
      } else if (status != 4) {
        // Status 4 frames are read and ignored; any other unknown status ends the whole mux.
        throw std::runtime_error("mux: unknown status");
      }
    }
    // When the client's data ends, each session still listed is closed, which also stops its
    // coroutines.
    for (auto& [id, session] : sessions_) session->close();
    co_await conn_->finish();
  }

 private:
  struct Session {
    explicit Session(const asio::any_io_executor& executor)
        : stream(executor), datagrams(executor), wake(executor) {}
    void close() {
      ended = true;
      boost::system::error_code ignored;
      stream.close(ignored);
      datagrams.close(ignored);
      wake.cancel();
    }
    tcp::socket stream;
    udp::socket datagrams;
    asio::steady_timer wake;
    std::deque<std::vector<std::uint8_t>> up;
    bool ended = false;
  };

  // Waits for uplink data or the client's end.
  static asio::awaitable<void> wait_up(Session& session) {
    // Checking first matters: cancel only wakes a wait already pending, so data or an end that
    // arrived earlier would otherwise be missed and the wait would never end.
    if (!session.up.empty() || session.ended) co_return;
    // Expiry at max means only cancel() ends the wait; as_tuple keeps the cancellation from
    // throwing.
    session.wake.expires_at(asio::steady_timer::time_point::max());
    co_await session.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  static asio::awaitable<void> tcp_session(std::shared_ptr<MuxRelay> self, std::uint16_t id,
                                           Target target) {
    // at() throws if the session was already ended and erased; the spawn's handler discards the
    // exception.
    auto session = self->sessions_.at(id);
    const auto executor = co_await asio::this_coro::executor;
    auto [error] = co_await session->stream.async_connect({target.address, target.port},
                                                          asio::as_tuple(asio::use_awaitable));
    // A failed connect is reported to the client as an end with the error option.
    if (error) {
      self->end_session(id, true);
      co_return;
    }
    asio::co_spawn(
        executor,
        [](std::shared_ptr<MuxRelay> relay, std::uint16_t id,
           std::shared_ptr<Session> session) -> asio::awaitable<void> {
          std::vector<std::uint8_t> buffer(8192);
          for (;;) {
            auto [read_error, count] = co_await session->stream.async_read_some(
                asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            if (read_error) break;
            // Each read of up to 8192 bytes becomes one keep frame.
            relay->send_frame(id, 2, std::span(buffer.data(), count));
          }
          // When the target closes or fails, the session ends with option 0 unless the client
          // already ended it.
          relay->end_session(id, false);
        }(self, id, session),
        [](std::exception_ptr) {});
    // Keeps writing until the client has ended the session and every queued piece has gone out; a
    // write error stops it without telling the client.
    while (!session->ended || !session->up.empty()) {
      co_await wait_up(*session);
      while (!session->up.empty()) {
        auto piece = std::move(session->up.front());
        session->up.pop_front();
        auto [write_error, written] = co_await asio::async_write(
            session->stream, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        if (write_error) co_return;
      }
    }
    boost::system::error_code ignored;
    // Half-closes so the target can still answer the client's last data.
    session->stream.shutdown(tcp::socket::shutdown_send, ignored);
  }

  static asio::awaitable<void> udp_session(std::shared_ptr<MuxRelay> self, std::uint16_t id,
                                           Target target) {
    auto session = self->sessions_.at(id);
    const auto executor = co_await asio::this_coro::executor;
    session->datagrams.open(target.address.is_v4() ? udp::v4() : udp::v6());
    const udp::endpoint peer(target.address, target.port);
    asio::co_spawn(
        executor,
        [](std::shared_ptr<MuxRelay> relay, std::uint16_t id,
           std::shared_ptr<Session> session) -> asio::awaitable<void> {
          std::vector<std::uint8_t> buffer(65535);
          for (;;) {
            udp::endpoint from;
            auto [read_error, count] = co_await session->datagrams.async_receive_from(
                asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
            if (read_error) break;
            // Each datagram from the target becomes one keep frame, whatever its source address.
            relay->send_frame(id, 2, std::span(buffer.data(), count));
          }
        }(self, id, session),
        [](std::exception_ptr) {});
    while (!session->ended) {
      co_await wait_up(*session);
      while (!session->up.empty()) {
        auto packet = std::move(session->up.front());
        session->up.pop_front();
        // Send errors come back as a tuple and are ignored, so one failed datagram does not end
        // the session.
        co_await session->datagrams.async_send_to(asio::buffer(packet), peer,
                                                  asio::as_tuple(asio::use_awaitable));
      }
    }
    // Closing the socket makes the receiving coroutine above stop.
    session->close();
  }

  // Ends a session here: tells the client unless it ended it.
  void end_session(std::uint16_t id, bool error) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    // A session already marked ended was closed by the client's end frame or by close(), so no end
    // frame goes back.
    const bool told = found->second->ended;
    found->second->close();
    sessions_.erase(found);
    // The error option is 0x02; send_frame adds the data bit to it when data is present.
    if (!told) send_frame(id, 3, {}, error ? 0x02 : 0x00);
  }

  // Queues one frame; frames leave one write at a time, the response header before the first.
  void send_frame(std::uint16_t id, std::uint8_t status, std::span<const std::uint8_t> data,
                  std::uint8_t option = 0) {
    std::vector<std::uint8_t> frame;
    // The two-byte response header goes in front of the very first frame only.
    if (!header_sent_) frame = {0x00, 0x00};
    header_sent_ = true;
    const bool with_data = !data.empty();
    // Our frames carry 4 bytes of metadata: id[2], status and option, where option bit 0 marks
    // data.
    frame.insert(frame.end(), {0, 4, std::uint8_t(id >> 8), std::uint8_t(id), status,
                               std::uint8_t(option | (with_data ? 1 : 0))});
    if (with_data) {
      frame.push_back(static_cast<std::uint8_t>(data.size() >> 8));
      frame.push_back(static_cast<std::uint8_t>(data.size()));
      frame.insert(frame.end(), data.begin(), data.end());
    }
    out_.push_back(std::move(frame));
    // At most one writer coroutine runs at a time and drains the queue in order, so writes to the
    // connection never overlap.
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(
        wake_executor(),
        [](std::shared_ptr<MuxRelay> self) -> asio::awaitable<void> {
          while (!self->out_.empty()) {
            auto next = std::move(self->out_.front());
            self->out_.pop_front();
            co_await self->conn_->write(next);
          }
          self->writing_ = false;
        }(shared_from_this()),
        [self = shared_from_this()](std::exception_ptr failure) {
          // A failed write closes the client connection, which ends run() and with it all
          // sessions.
          if (failure) self->conn_->close();
        });
  }

  asio::any_io_executor wake_executor() {
    // set_executor must run before the first send_frame; serve_vless calls it before run().
    if (!executor_) throw std::runtime_error("mux: no executor");
    return *executor_;
  }

 public:
  void set_executor(asio::any_io_executor executor) { executor_ = std::move(executor); }

 private:
  std::shared_ptr<Conn> conn_;
  const VlessPolicy& policy_;
  // Sessions by client id; only end_session removes entries.
  std::map<std::uint16_t, std::shared_ptr<Session>> sessions_;
  std::deque<std::vector<std::uint8_t>> out_;
  bool writing_ = false;
  bool header_sent_ = false;
  std::optional<asio::any_io_executor> executor_;
};

}  // namespace

asio::awaitable<void> serve_vless(std::shared_ptr<Conn> conn, const VlessPolicy& policy) {
  // The head is version (must be 0), the 16-byte user id and the addons length.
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
  // The addons are compared whole against kVision; any other content counts as no flow.
  const bool vision =
      std::string_view(reinterpret_cast<const char*>(addons.data()), addons.size()) == kVision;
  // The flow must match the user's policy exactly, and a Vision user may not use command 2.
  if (vision != policy.vision || (vision && command[0] == 2)) {
    // A Vision user's TCP needs the flow, and its UDP comes as XUDP on the mux command.
    std::cerr << "peer: refusing a request whose flow does not fit the user\n";
    conn->close();
    co_return;
  }
  // Without a flow the mux command carries multiplexed sessions; the executor is set before run()
  // because send_frame needs one.
  if (command[0] == 3 && !vision) {
    auto relay = std::make_shared<MuxRelay>(conn, policy);
    const auto executor = co_await asio::this_coro::executor;
    relay->set_executor(executor);
    try {
      co_await relay->run();
    } catch (const std::exception& error) {
      std::cerr << "peer: mux ended: " << error.what() << "\n";
    }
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
    // Command 1 relays TCP and 2 relays UDP; any other command ends in a close with no reply.
    if (command[0] == 1) {
      co_await relay_tcp(conn, *target, vision);
    } else if (command[0] == 2) {
      co_await relay_udp(conn, *target);
    }
  } catch (const std::exception& error) {
    std::cerr << "peer: relay ended: " << error.what() << "\n";
  }
  // Reached after every relay, whether it ended normally or threw, so the connection is always
  // closed.
  conn->close();
}

}  // namespace zelmor::peer
