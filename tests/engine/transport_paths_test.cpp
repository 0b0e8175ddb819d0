// Request paths of the gRPC and XHTTP transports, as the servers expect them.
#include "transport/byte_queue.hpp"
#include "transport/grpc_stream.hpp"
#include "transport/xhttp_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zelmor::engine {
namespace {

TEST(GrpcPathTest, ServiceNameBecomesTheTunnelMethodsPath) {
  struct Case {
    const char* service;
    bool multi;
    const char* path;
  };
  const Case cases[] = {
      {"tun", false, "/tun/Tun"},
      {"tun", true, "/tun/TunMulti"},
      {"my svc/x", false, "/my%20svc%2Fx/Tun"},
      {"/custom/path/Stream", false, "/custom/path/Stream"},
      {"/custom/Up|Multi", false, "/custom/Up"},
      {"/custom/Up|Multi", true, "/custom/Multi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(grpc_path(c.service, c.multi), c.path);
  }
}

TEST(XhttpPathTest, PathStartsAndEndsWithASlashAndKeepsItsQuery) {
  struct Case {
    const char* configured;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"", "/", ""},
      {"/", "/", ""},
      {"xh", "/xh/", ""},
      {"/xh/", "/xh/", ""},
      {"/xh?ed=2048&a=b", "/xh/", "ed=2048&a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    const auto path = xhttp_path(c.configured);
    EXPECT_EQ(path.path, c.path);
    EXPECT_EQ(path.query, c.query);
  }
}

// An HTTP/2 stream's received data waits in a ByteQueue. The server may send as much as the
// reader has taken (its window), so a reader that takes in small steps and never quite empties
// the queue must still hold no more than about the window: everything that passed through
// would otherwise stay in memory for the stream's life.
TEST(ByteQueueTest, AReaderThatNeverCatchesUpHoldsAboutTheWindowNotTheWholeTransfer) {
  constexpr std::size_t kWindow = 1 << 20;
  constexpr std::size_t kStep = 16 * 1024;
  ByteQueue queue;
  std::uint32_t next_in = 0;
  std::uint32_t next_out = 0;
  auto send = [&](std::size_t count) {
    std::vector<std::byte> data(count);
    for (auto& byte : data) byte = static_cast<std::byte>(next_in++ % 251);
    queue.append(data);
  };
  send(kWindow);
  std::size_t most_held = 0;
  std::vector<std::byte> step(kStep);
  for (int round = 0; round < 1000; ++round) {  // 16 MB through a 1 MiB window
    const std::size_t count = queue.take(step);
    ASSERT_EQ(count, kStep);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(step[i], static_cast<std::byte>(next_out++ % 251)) << "at byte " << next_out;
    }
    send(count);  // the window reopens by what was taken
    most_held = std::max(most_held, queue.held());
    ASSERT_EQ(queue.size(), kWindow);
  }
  EXPECT_LE(most_held, 2 * kWindow + kStep);
}

TEST(ByteQueueTest, TakesInOrderAcrossAppendsAndEmptiesCompletely) {
  ByteQueue queue;
  const std::vector<std::byte> first = {std::byte{1}, std::byte{2}, std::byte{3}};
  const std::vector<std::byte> second = {std::byte{4}, std::byte{5}};
  queue.append(first);
  std::vector<std::byte> out(2);
  EXPECT_EQ(queue.take(out), 2u);
  EXPECT_EQ(out, (std::vector<std::byte>{std::byte{1}, std::byte{2}}));
  queue.append(second);
  std::vector<std::byte> rest(8);
  EXPECT_EQ(queue.take(rest), 3u);
  EXPECT_EQ(std::vector<std::byte>(rest.begin(), rest.begin() + 3),
            (std::vector<std::byte>{std::byte{3}, std::byte{4}, std::byte{5}}));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.held(), 0u);
  EXPECT_EQ(queue.take(rest), 0u);
}

}  // namespace
}  // namespace zelmor::engine
