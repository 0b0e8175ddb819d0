#include "zelmor/engine/log.hpp"

#include <algorithm>
#include <mutex>

namespace zelmor::engine::log {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Characters of Base64 in both alphabets.
bool is_token_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '_' || c == '-';
}
bool is_scheme_char(char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.';
}
bool ends_link(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

constexpr std::string_view kRedacted = "[redacted]";

// Length of a UUID-shaped run (8-4-4-4-12 hexadecimal digits) at `at`, else 0.
std::size_t uuid_at(std::string_view text, std::size_t at) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t i = at;
  for (std::size_t group = 0; group < 5; ++group) {
    if (group > 0) {
      if (i >= text.size() || text[i] != '-') return 0;
      ++i;
    }
    for (std::size_t n = 0; n < kGroups[group]; ++n, ++i) {
      if (i >= text.size() || !is_hex(text[i])) return 0;
    }
  }
  return i - at;
}

// A process-wide sink: the engine writes from its own threads and the program installs one
// sink for the life of the process.
class Logger {
 public:
  void install(Sink sink, Level threshold) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    threshold_ = threshold;
  }
  void write(Level level, std::string_view component, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (!sink_ || level < threshold_) return;
    Line line{std::chrono::system_clock::now(), level, std::string(component), scrub(message)};
    if (line.message.size() > kMaxMessageBytes) line.message.resize(kMaxMessageBytes);
    try {
      sink_(line);
    } catch (...) {
      // A sink that fails loses this line; logging must never end what it reports on.
    }
  }

 private:
  std::mutex mutex_;
  Sink sink_;
  Level threshold_ = Level::info;
};

Logger& process_logger() {
  static Logger logger;
  return logger;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
  }
  return "info";
}

void set_sink(Sink sink, Level threshold) {
  process_logger().install(std::move(sink), threshold);
}

void write(Level level, std::string_view component, std::string_view message) {
  try {
    process_logger().write(level, component, message);
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

void failure(Level level, std::string_view component, std::string_view what,
             const std::exception& error) {
  try {
    write(level, component, std::string(what) + ": " + error.what());
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

std::string scrub(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A link: keep the scheme, and the host of a web address (which says which server failed);
    // the rest may carry ids and tokens.
    if (text.substr(i, 3) == "://") {
      std::size_t scheme = out.size();
      while (scheme > 0 && is_scheme_char(out[scheme - 1])) --scheme;
      const std::string name = out.substr(scheme);
      std::size_t end = i + 3;
      while (end < text.size() && !ends_link(text[end])) ++end;
      std::string_view rest = text.substr(i + 3, end - i - 3);
      out += "://";
      if (name == "http" || name == "https") {
        const auto host_end = std::min(rest.find_first_of("/?#"), rest.size());
        const auto host = rest.substr(0, host_end);
        if (host.find('@') == std::string_view::npos) {
          out += host;
          rest.remove_prefix(host_end);
        }
      }
      if (!rest.empty()) out += kRedacted;
      i = end;
      continue;
    }
    if (const auto uuid = uuid_at(text, i); uuid != 0) {
      out += kRedacted;
      i += uuid;
      continue;
    }
    if (is_hex(text[i]) && (i == 0 || !is_hex(text[i - 1]))) {
      std::size_t end = i;
      while (end < text.size() && is_hex(text[end])) ++end;
      if (end - i >= 32) {
        out += kRedacted;
        i = end;
        continue;
      }
    }
    if (is_token_char(text[i]) && (i == 0 || !is_token_char(text[i - 1]))) {
      std::size_t end = i;
      bool digit = false;
      bool letter = false;
      for (; end < text.size() && is_token_char(text[end]); ++end) {
        const bool is_digit = text[end] >= '0' && text[end] <= '9';
        digit = digit || is_digit;
        letter = letter || (is_alnum(text[end]) && !is_digit);
      }
      while (end < text.size() && text[end] == '=') ++end;  // Base64 padding
      if (end - i >= 40 && digit && letter) {
        out += kRedacted;
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace zelmor::engine::log
