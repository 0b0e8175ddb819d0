/*
 * Tests PooledByteQueue by appending patterned pieces and taking them through a reader's buffer,
 * either one take after each append or all takes at the end, then comparing what came out with
 * what went in. Along the way each row checks that the queue holds at most one block beyond what
 * its size needs and that its size is always sent minus received. At the end the queue must hold
 * no blocks, and the pool's lent count must be back at its starting value. A separate test does
 * the same for clear() and then reuses the queue.
 */
#include "net/pooled_byte_queue.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zelmor::engine {
namespace {

// One block's capacity: the piece sizes below are placed around it so that appends and takes cross
// block edges.
constexpr std::size_t kBlock = PooledBuffer::kSize;

// Bytes that differ from their neighbours, so that a piece taken from the wrong place shows.
std::vector<std::byte> pattern(std::size_t size, std::size_t start) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The value depends on the byte's position in the whole stream, not in its piece (start is
    // sent.size()). For example, position 2 gives 262 % 251 = 11. The modulus keeps every value
    // inside a byte.
    bytes[i] = static_cast<std::byte>((start + i) * 131 % 251);
  }
  return bytes;
}

// One row of the suite; `name` also becomes the test's name.
struct Traffic {
  const char* name;
  std::vector<std::size_t> pieces;  // appended in turn
  std::size_t read;                 // the reader's buffer
  bool interleaved;                 // one take after each append, else all takes at the end
};

class PooledByteQueueTest : public ::testing::TestWithParam<Traffic> {};

TEST_P(PooledByteQueueTest, HandsOnEveryByteInOrderAndKeepsNoBlockOnceEmpty) {
  const auto& traffic = GetParam();
  // The pool counts per thread, and other tests on this thread may leave blocks lent, so only the
  // change from this baseline is checked.
  const std::size_t lent_before = PooledBuffer::lent();
  PooledByteQueue queue;
  std::vector<std::byte> sent;
  std::vector<std::byte> received;
  std::vector<std::byte> buffer(traffic.read);
  // Copies just the n bytes taken into `received` and returns n. A 0 ends the drain loop below.
  const auto take_once = [&] {
    const std::size_t n = queue.take(buffer);
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    return n;
  };
  for (const std::size_t size : traffic.pieces) {
    const auto piece = pattern(size, sent.size());
    sent.insert(sent.end(), piece.begin(), piece.end());
    queue.append(piece);
    // The +1 allows one block beyond the rounded-up need. For example, a size of kBlock + 1 rounds
    // up to 2 blocks and may hold 3.
    EXPECT_LE(queue.blocks(), (queue.size() + kBlock - 1) / kBlock + 1);
    if (traffic.interleaved) take_once();
    // This holds whichever way reads and appends interleave.
    EXPECT_EQ(queue.size(), sent.size() - received.size());
  }
  while (take_once() > 0) {
  }
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.blocks(), 0u);
  // Every block the queue took has gone back to the pool.
  EXPECT_EQ(PooledBuffer::lent(), lent_before);
}

INSTANTIATE_TEST_SUITE_P(
    Traffic, PooledByteQueueTest,
    ::testing::Values(
        Traffic{"SmallFramesReadWhole", {1600, 1600, 1600, 1, 1600}, 64 * 1024, true},
        Traffic{"FramesPilingUpPastSeveralBlocks", std::vector<std::size_t>(300, 1637), 16 * 1024,
                false},
        Traffic{"PiecesLargerThanABlock", {kBlock + 7, 3 * kBlock, 5}, 64 * 1024, false},
        Traffic{"AReaderThatTakesLessThanArrives", std::vector<std::size_t>(100, 8192), 1000, true},
        Traffic{"AppendsEndingExactlyAtABlocksEnd", {kBlock - 10, 10, kBlock, 1}, 10, true},
        Traffic{"OneByteReads", {3000, 2}, 1, false}),
    [](const auto& info) { return info.param.name; });

// 2 * kBlock + 1 bytes fill two blocks and put one byte in a third, so three blocks are lent.
TEST(PooledByteQueue, ClearGivesTheBlocksBack) {
  const std::size_t lent_before = PooledBuffer::lent();
  PooledByteQueue queue;
  queue.append(pattern(2 * kBlock + 1, 0));
  EXPECT_EQ(queue.blocks(), 3u);
  EXPECT_EQ(PooledBuffer::lent(), lent_before + 3);
  queue.clear();
  EXPECT_EQ(queue.blocks(), 0u);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(PooledBuffer::lent(), lent_before);
  // Usable again after a clear.
  queue.append(pattern(10, 0));
  std::vector<std::byte> out(10);
  EXPECT_EQ(queue.take(out), 10u);
  EXPECT_EQ(out, pattern(10, 0));
}

}  // namespace
}  // namespace zelmor::engine
