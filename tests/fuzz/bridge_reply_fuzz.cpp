// Control-session lines from the bridge as the client reads them: the line itself, a reply, the
// snapshot of a "start" or "snapshot" reply and the lines of a "log" reply.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "desktop/desktop_engine/bridge_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto line = zelmor::readBridgeLine(bytes);
  if (!line) return 0;
  const zelmor::BridgeReply reply = zelmor::readBridgeReply(*line);
  const zelmor::BridgeState state = zelmor::readBridgeState(reply.data);
  if (state.snapshot.elapsed.count() < 0) __builtin_trap();
  const zelmor::BridgeLog log = zelmor::readBridgeLog(reply.data);
  if (log.dropped < 0 ||
      static_cast<qsizetype>(log.lines.size()) > zelmor::BridgeLimits::kMaxLogLines) {
    __builtin_trap();
  }
  return 0;
}
