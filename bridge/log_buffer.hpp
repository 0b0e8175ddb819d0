#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include <zelmor/engine/log.hpp>

#include "json_keys.hpp"

namespace zelmor::bridge {

// Where the bridge's and the engine's log lines wait for the app in serve mode. The bridge
// writes nothing to its standard streams; the app fetches the lines with a "log" request over
// the control session and writes them to its own log file. The oldest lines give way when the
// app does not fetch them; the count of lines lost is reported with the next fetch.
class LogBuffer {
 public:
  static constexpr std::size_t kMaxLines = 512;

  void add(const engine::log::Line& line);

  // {"lines": [{"time_ms", "level", "component", "message"}, ...], "dropped": n}, oldest first;
  // the buffer is empty afterwards.
  Json take();

  // A sink for engine::log::set_sink that adds to this buffer, which must outlive its use.
  engine::log::Sink sink();

 private:
  std::mutex mutex_;
  std::deque<engine::log::Line> lines_;
  std::size_t dropped_ = 0;
};

// The buffer of this process, which serve mode installs as the log sink.
LogBuffer& processLog();

}  // namespace zelmor::bridge
