#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

// The engine's diagnostics: leveled lines with the part of the program that wrote them. The
// engine itself never writes to a stream or a file; the program that links it installs a sink
// and decides where lines go (the bridge hands them to the app). Without a sink lines are
// dropped.
namespace zelmor::engine::log {

enum class Level { debug, info, warning, error };

// "debug", "info", "warning", "error".
std::string_view level_name(Level level);

struct Line {
  std::chrono::system_clock::time_point time;
  Level level = Level::info;
  std::string component;  // "tunnel", "dns", "bridge", ...
  std::string message;    // scrubbed of secrets, at most kMaxMessageBytes
};

// Longest message kept, in bytes; longer ones are cut.
inline constexpr std::size_t kMaxMessageBytes = 1024;

// Receives every line at or above the threshold. Called from whichever thread writes, one call
// at a time.
using Sink = std::function<void(const Line&)>;

// Installs the process's sink (an empty one drops every line) and its threshold.
void set_sink(Sink sink, Level threshold = Level::info);

// Writes one line. Whatever the caller put in, the message is passed through `scrub` first.
void write(Level level, std::string_view component, std::string_view message);

inline void debug(std::string_view component, std::string_view message) {
  write(Level::debug, component, message);
}
inline void info(std::string_view component, std::string_view message) {
  write(Level::info, component, message);
}
inline void warning(std::string_view component, std::string_view message) {
  write(Level::warning, component, message);
}
inline void error(std::string_view component, std::string_view message) {
  write(Level::error, component, message);
}

// Writes "<what>: <error's text>", the form of every line about a caught failure. Kept out of
// line so that a coroutine's catch block stays one call.
void failure(Level level, std::string_view component, std::string_view what,
             const std::exception& error);

// The message with what could be a secret replaced by "[redacted]": share and subscription
// links (anything of the form scheme://...), VLESS user ids (UUID-shaped text) and tokens (runs
// of 32 or more hexadecimal digits or of 40 or more Base64 characters).
std::string scrub(std::string_view message);

}  // namespace zelmor::engine::log
