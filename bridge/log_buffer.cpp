/*
 * Implements the bounded log queue, guarded by a mutex. add evicts the oldest line once 512 are
 * held and counts each eviction; take turns the queue into JSON and resets both the lines and the
 * count. processLog hands out the one instance for the process.
 */
#include "log_buffer.hpp"

namespace zelmor::bridge {

void LogBuffer::add(const engine::log::Line& line) {
  std::lock_guard lock(mutex_);
  // For example, when a 513th line arrives before a fetch, the first line goes and dropped_
  // becomes 1.
  if (lines_.size() == kMaxLines) {
    lines_.pop_front();
    ++dropped_;
  }
  lines_.push_back(line);
}

Json LogBuffer::take() {
  std::lock_guard lock(mutex_);
  Json lines = Json::array();
  for (const auto& line : lines_) {
    lines.push_back(Json{{"time_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                         line.time.time_since_epoch())
                                         .count()},
                         {"level", engine::log::level_name(line.level)},
                         {"component", line.component},
                         {"message", line.message}});
  }
  Json result{{"lines", std::move(lines)}, {"dropped", dropped_}};
  lines_.clear();
  dropped_ = 0;
  return result;
}

engine::log::Sink LogBuffer::sink() {
  return [this](const engine::log::Line& line) { add(line); };
}

LogBuffer& processLog() {
  static LogBuffer buffer;
  return buffer;
}

}  // namespace zelmor::bridge
