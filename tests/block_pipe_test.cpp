// Bytes handed to a consumer thread through a few blocks: every byte in order whatever the
// pieces, and a consumer that fails ends a producer that waits for a block, without a
// deadlock, as Finish does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BlockPipe.h"

namespace oss::platform {
namespace {

constexpr size_t kBlock = 1000;
constexpr size_t kBlocks = 3;

std::string Bytes(size_t ALength) {
  std::string s(ALength, '\0');
  for (size_t i = 0; i < ALength; ++i) s[i] = static_cast<char>((i * 131 + 7) >> 2);
  return s;
}

// A consumer that holds every call until it is let go, then consumes or fails.
class TGate {
 public:
  void Open(bool AFail) {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FFail = AFail;
    FChanged.notify_all();
  }
  // Waits until `ACalls` calls have arrived at the gate.
  void WaitForCalls(int ACalls) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FCalls >= ACalls; });
  }
  TBlockPipe::TConsumer Consumer() {
    return [this](const uint8_t*, size_t) {
      std::unique_lock<std::mutex> lock(FLock);
      ++FCalls;
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return FOpen; });
      if (FFail) throw std::runtime_error("consumer failed");
      ++FConsumed;
    };
  }
  int Consumed() {
    std::lock_guard<std::mutex> lock(FLock);
    return FConsumed;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
  bool FFail = false;
  int FCalls = 0;
  int FConsumed = 0;
};

TEST(BlockPipeTest, ConsumerHasEveryByteInOrder) {
  const struct {
    size_t Length;
    size_t Piece;
  } cases[] = {
      {0, 1},
      {1, 1},
      {kBlock - 1, 7},
      {kBlock, kBlock},
      {kBlock + 1, kBlock},
      {kBlock * kBlocks * 5 + 3, 333},         // many more than the blocks: the producer waits
      {kBlock * kBlocks * 4, kBlock * 2 + 1},  // pieces larger than a block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + " in pieces of " + std::to_string(c.Piece));
    const std::string data = Bytes(c.Length);
    std::string seen;
    std::vector<size_t> lengths;
    TBlockPipe pipe(kBlock, kBlocks, [&](const uint8_t* AData, size_t ALength) {
      seen.append(reinterpret_cast<const char*>(AData), ALength);
      lengths.push_back(ALength);
    });
    for (size_t at = 0; at < data.size(); at += c.Piece)
      pipe.Put(data.data() + at, std::min(c.Piece, data.size() - at));
    pipe.Finish();
    EXPECT_EQ(seen, data);  // read after Finish: the consumer is done with it
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_GT(lengths[i], 0u);
      if (i + 1 < lengths.size()) {
        EXPECT_EQ(lengths[i], kBlock);
      }
    }
    EXPECT_FALSE(pipe.Failed());
    EXPECT_THROW(pipe.Finish(), std::logic_error);
    EXPECT_THROW(pipe.Put("x", 1), std::logic_error);
  }
}

// The producer waits for a block while the consumer holds the first one; the consumer fails:
// the producer wakes with the consumer's exception, and so does every later call.
TEST(BlockPipeTest, AFailedConsumerWakesAWaitingProducer) {
  TGate gate;
  TBlockPipe pipe(kBlock, kBlocks, gate.Consumer());
  const std::string data = Bytes(kBlock * (kBlocks + 2));
  std::string raised;
  std::thread producer([&] {
    try {
      pipe.Put(data.data(), data.size());  // more than the blocks hold
    } catch (const std::runtime_error& e) {
      raised = e.what();
    }
  });
  gate.WaitForCalls(1);
  gate.Open(true);
  producer.join();
  EXPECT_EQ(raised, "consumer failed");
  EXPECT_TRUE(pipe.Failed());
  EXPECT_EQ(gate.Consumed(), 0);
  EXPECT_THROW(pipe.Put("x", 1), std::runtime_error);
  EXPECT_THROW(pipe.Finish(), std::runtime_error);
}

TEST(BlockPipeTest, FinishRaisesAFailureOfTheLastBlock) {
  TBlockPipe pipe(kBlock, kBlocks, [](const uint8_t*, size_t ALength) {
    if (ALength < kBlock) throw std::runtime_error("last block");
  });
  const std::string data = Bytes(kBlock * 2 + 5);
  pipe.Put(data.data(), data.size());
  EXPECT_THROW(pipe.Finish(), std::runtime_error);
  EXPECT_TRUE(pipe.Failed());
}

}  // namespace
}  // namespace oss::platform
