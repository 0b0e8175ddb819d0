#pragma once

#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"
#include "outbound/mux_frame.hpp"
#include "transport/write_lock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelmor::engine {

struct MuxLimits {
  // Sessions open on one connection at once.
  std::size_t concurrency = 8;
  // Sessions one connection serves in all before it takes no new ones (session ids stay unique).
  std::size_t sessions_per_connection = 4096;
  // How long a connection without sessions stays open for the next flow.
  std::chrono::milliseconds idle_close{std::chrono::seconds(15)};
  // Downlink bytes (TCP) a session holds for its reader before the connection's reader waits.
  std::size_t inbox_bytes = 512 * 1024;
  // Downlink datagrams (UDP) a session holds; more are dropped, as UDP may.
  std::size_t inbox_datagrams = 256;
};

class MuxSession;

// Flows multiplexed over one VLESS connection with the mux command. One reader coroutine hands
// the server's frames to the sessions by id; frames go out one write at a time. A bad frame from
// the server, or a failed read or write, breaks the connection and fails every session on it.
// Everything runs on the connection's executor (one thread).
class MuxConnection : public std::enable_shared_from_this<MuxConnection> {
 public:
  MuxConnection(boost::asio::any_io_executor executor, MuxLimits limits);
  ~MuxConnection();

  // Whether a new session may go on this connection: not broken or closed, fewer than
  // `concurrency` sessions open, fewer than `sessions_per_connection` served.
  bool accepts_session() const;
  bool closed() const { return state_ == State::closed; }
  std::size_t open_sessions() const { return sessions_.size(); }

  // Sessions opened before the connection is up wait for it. `start` takes the VLESS stream
  // with the mux command and starts the reader; `fail_open` fails the waiting sessions.
  void start(std::unique_ptr<ByteStream> stream);
  void fail_open(const boost::system::system_error& error);

  // Brings a new connection up: calls `start` or `fail_open`.
  using Opener = std::function<boost::asio::awaitable<void>()>;

  // A new TCP or UDP session to `to`: taken at once, so that flows opening at the same time
  // count against `concurrency`; then `open`, when given (the flow that made the connection),
  // brings the connection up; the session's "new" frame goes out once it is up. Throws what
  // broke the connection.
  boost::asio::awaitable<std::unique_ptr<ByteStream>> open_stream(Destination to, Opener open);
  boost::asio::awaitable<std::unique_ptr<DatagramPath>> open_datagrams(Destination to, Opener open);

  // Ends the connection and every session on it.
  void close();

 private:
  friend class MuxSession;
  enum class State : std::uint8_t { opening, open, broken, closed };

  std::shared_ptr<MuxSession> reserve(const Destination& to);
  template <typename Handle, typename Result>
  boost::asio::awaitable<std::unique_ptr<Result>> open_as(Destination to, Network network,
                                                          Opener open);
  boost::asio::awaitable<void> open_session(std::shared_ptr<MuxSession> session);
  boost::asio::awaitable<void> read_frames();
  // The open session a frame is for, or none (also for frames no session takes: keep-alives,
  // and frames still on their way for a session that ended here).
  std::shared_ptr<MuxSession> receiver(const mux::Frame& frame) const;
  // Whether a TCP session holds as much as it may for its reader.
  bool inbox_full(const MuxSession& session) const;
  boost::asio::awaitable<void> wait_for_room(std::shared_ptr<MuxSession> session);
  // Hands a frame to its session, once its inbox has room.
  void deliver(MuxSession& session, const mux::Frame& frame);
  // Writes frames with `header` in one write: one for each piece of at most `piece` bytes of
  // `data`, or one without data when `data` is empty.
  boost::asio::awaitable<void> write_frames(const mux::FrameHeader& header,
                                            std::span<const std::span<const std::byte>> data,
                                            std::size_t piece);
  // The session ended locally: tell the server, forget it.
  void end_session(std::uint16_t id, bool tell_server);
  void break_with(const boost::system::system_error& error);
  void arm_idle_close();
  boost::asio::awaitable<void> wait_open();

  boost::asio::any_io_executor executor_;
  MuxLimits limits_;
  State state_ = State::opening;
  std::optional<boost::system::system_error> failure_;
  std::unique_ptr<ByteStream> stream_;
  // Wakes the sessions waiting for the connection to be up.
  boost::asio::steady_timer opened_;
  boost::asio::steady_timer idle_;
  WriteLock write_lock_;
  std::vector<std::byte> out_;
  std::map<std::uint16_t, std::weak_ptr<MuxSession>> sessions_;
  std::size_t served_ = 0;
  std::uint16_t next_id_ = 1;
};

}  // namespace zelmor::engine
