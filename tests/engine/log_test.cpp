/*
 * Tests the engine's log. scrub must strip links, tokens, user ids and URL paths from message text
 * while leaving addresses, ports and ordinary words alone. write must pass only scrubbed lines to
 * the installed sink, and must drop lines below the sink's threshold and cut those longer than
 * kMaxMessageBytes. CapturedLog installs a sink for the span of one test. The last test uses it to
 * find the cause of a failed latency probe among the engine's lines, and to check that the
 * outbound's id appears in none of them.
 */
#include "zelmor/engine/log.hpp"
#include "zelmor/engine/engine.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zelmor::engine::log {
namespace {

using nlohmann::json;

const std::string kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Collects the lines written while it lives; the process has no sink before or after.
class CapturedLog {
 public:
  // The sink captures this, which is why copying is deleted and the destructor uninstalls it; the
  // lock guards lines_ in case the sink runs on another thread while lines() copies it.
  explicit CapturedLog(Level threshold = Level::debug) {
    set_sink(
        [this](const Line& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        },
        threshold);
  }
  // An empty function removes the sink, so nothing calls into this object once it is destroyed.
  ~CapturedLog() { set_sink({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Returns a copy taken under the lock, so the caller can iterate while the sink keeps appending.
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

std::string lower(std::string text) {
  // Each char is passed as unsigned char, since std::tolower on a negative char value is
  // undefined.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(Log, ScrubsSecretsFromEveryLine) {
  struct Case {
    std::string message;
    std::string scrubbed;
  };
  const std::string token(64, 'a');
  const Case cases[] = {
      {"link vless://" + kUser + "@h.example:443?security=tls#Node refused",
       "link vless://[redacted] refused"},
      {"subscription https://sub.example/api/" + token + "?x=1 failed",
       "subscription https://sub.example[redacted] failed"},
      {"GET https://1.1.1.1/dns-query timed out", "GET https://1.1.1.1[redacted] timed out"},
      {"user " + kUser + " unknown", "user [redacted] unknown"},
      {"user B831381D-6324-4D53-AD4F-8CDA48B30811.", "user [redacted]."},
      {"token=" + token, "token=[redacted]"},
      {"pairing Zk3q9vW2xR7yT5uB1nM8cL4pA6sD0fG2hJ9kE3wQ", "pairing [redacted]"},
      {"bearer at https://user:pw@api.example/x", "bearer at https://[redacted]"},
      {"connecting to 127.0.0.1: Connection refused",
       "connecting to 127.0.0.1: Connection refused"},
      {"route 0.0.0.0/1 exists, flow xtls-rprx-vision",
       "route 0.0.0.0/1 exists, flow xtls-rprx-vision"},
  };
  // A link is cut from just after its scheme to its end, fragment included. An https URL keeps its
  // host and loses path and query, and userinfo takes the host with it. A bare id is matched in
  // either case and a following period survives. The last two cases must come through unchanged.
  for (const auto& c : cases) EXPECT_EQ(scrub(c.message), c.scrubbed) << c.message;

  CapturedLog log;
  // write scrubs the message before the sink sees it, and passes component and level through as
  // given.
  write(Level::warning, "test", "start of vless://" + kUser + "@h.example:443 failed");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "start of vless://[redacted] failed");
  EXPECT_EQ(lines[0].component, "test");
  EXPECT_EQ(lines[0].level, Level::warning);
}

TEST(Log, KeepsToTheThresholdAndBoundsMessages) {
  CapturedLog log(Level::warning);
  info("test", "not kept");
  // With a warning threshold the info line is dropped; the 5000-byte error line is kept but cut to
  // exactly kMaxMessageBytes.
  error("test", std::string(5000, 'x'));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.size(), kMaxMessageBytes);
}

// A proxy server that refuses the connection: the engine's answer says only that the probe
// failed, the log says why.
TEST(Log, AFailureInsideTheEngineAppearsWithItsCause) {
  boost::asio::io_context io;
  // Port 0 picks a free port; closing the acceptor leaves it refusing connections, so the vless
  // outbound fails when it connects.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = closed.local_endpoint().port();
  closed.close();

  const json config = {{"outbounds",
                        {{{"tag", "proxy"},
                          {"protocol", "vless"},
                          {"settings", {{"address", "127.0.0.1"}, {"port", port}, {"id", kUser}}},
                          {"streamSettings", {{"network", "raw"}, {"security", "none"}}}}}}};
  const json request = {{"apiVersion", 3},
                        {"method", "testLatency"},
                        {"payload",
                         {{"configs", {{{"config", config.dump()}, {"outboundTag", "proxy"}}}},
                          {"timeout", 10},
                          {"url", "http://127.0.0.1:9/"},
                          {"locationUrl", "http://127.0.0.1:9/"}}}};

  CapturedLog log;
  const json reply = json::parse(invoke(request.dump()));
  // The call itself succeeds; only the per-target result records the failure.
  ASSERT_TRUE(reply["success"].get<bool>()) << reply["error"];
  EXPECT_FALSE(reply["data"]["results"][0]["success"].get<bool>());

  const auto lines = log.lines();
  const bool found = std::any_of(lines.begin(), lines.end(), [](const Line& line) {
    // The match on refused ignores case; level >= Level::info relies on levels ordered by
    // severity, the same order the threshold test depends on.
    return line.component == "latency" && line.level >= Level::info &&
           lower(line.message).find("refused") != std::string::npos;
  });
  EXPECT_TRUE(found) << "no line with the cause among " << lines.size();
  for (const auto& line : lines) {
    // The outbound's id must have been scrubbed from every line the call produced.
    EXPECT_EQ(line.message.find(kUser), std::string::npos) << line.message;
  }
}

}  // namespace
}  // namespace zelmor::engine::log
