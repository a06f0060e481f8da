// The finish-report queue: order, the blocks of 64 slots and when they are released, clearing
// with and without freeing, the enumerator, a push that cannot allocate, and many producers
// with one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "Fifo.h"

// Allocation seam for this test program: counts this thread's allocations and can make one
// of its next allocations fail.
namespace {
thread_local int GFailIn = -1;  // 0: the next allocation fails; -1: none fails
thread_local long GNews = 0;
thread_local long GDeletes = 0;
}  // namespace

// GCC takes these replacements' own malloc and free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t ASize) {
  if (GFailIn == 0) {
    GFailIn = -1;
    throw std::bad_alloc();
  }
  if (GFailIn > 0) --GFailIn;
  void* p = std::malloc(ASize == 0 ? 1 : ASize);
  if (!p) throw std::bad_alloc();
  ++GNews;
  return p;
}

void operator delete(void* APtr) noexcept {
  if (!APtr) return;
  ++GDeletes;
  std::free(APtr);
}

void operator delete(void* APtr, std::size_t) noexcept { operator delete(APtr); }

#pragma GCC diagnostic pop

namespace oss::test {
namespace {

using namespace std::chrono_literals;

// An item that counts its own destruction.
struct TCounted {
  TCounted(int AValue, std::atomic<int>& AFreed) : Value(AValue), Freed(AFreed) {}
  ~TCounted() { Freed.fetch_add(1); }
  int Value;
  std::atomic<int>& Freed;
};

using TIntFifo = TFifo<int>;

// Blocks a queue must hold after `APushed` pushes and `APopped` pops: from the sentinel's
// block (none while the first sentinel stands) to the tail's block. Item k lies in block k/64.
size_t ExpectedBlocks(size_t APushed, size_t APopped) {
  if (APushed == 0) return 0;
  const size_t tailBlock = (APushed - 1) / 64;
  if (APopped == 0) return tailBlock + 1;
  return tailBlock - (APopped - 1) / 64 + 1;
}

// Runs `AWork` on a thread of its own and ends the test program when it has not returned
// within `ATimeout`: a deadlock must fail the test, not hang it.
void MustFinishWithin(std::chrono::seconds ATimeout, std::function<void()> AWork) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([AWork = std::move(AWork), done] {
    AWork();
    done->set_value();
  }).detach();
  if (finished.wait_for(ATimeout) != std::future_status::ready) {
    ADD_FAILURE() << "did not finish within " << ATimeout.count() << " s: deadlock";
    std::fflush(stdout);
    std::_Exit(1);
  }
}

TEST(FifoTest, NewQueueIsEmptyAndLeavesTheVariableAlone) {
  TIntFifo q;
  int marker = 7;
  int* value = &marker;
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(q.Pop(value));
  EXPECT_FALSE(q.Peek(value));
  EXPECT_FALSE(q.Dequeue(value));
  EXPECT_EQ(value, &marker);
  EXPECT_EQ(q.LiveBlocks(), 0u);
  auto e = q.GetEnumerator();
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.Current(), nullptr);
}

// Pushes and pops in scripted runs; the blocks held after each run show where the items lie.
TEST(FifoTest, BlocksOfSixtyFourSlotsAreTakenAndReleasedInStep) {
  struct TStep {
    int Push;
    int Pop;
    size_t Blocks;  // held afterwards
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  const TCase cases[] = {
      {"one item takes a block", {{1, 0, 1}}},
      {"64 items fill one block", {{64, 0, 1}}},
      {"the 65th starts a new block", {{64, 0, 1}, {1, 0, 2}}},
      {"popping slot 63 keeps its block", {{65, 0, 2}, {0, 64, 2}}},
      {"the pop after slot 63 releases it", {{65, 64, 2}, {0, 1, 1}}},
      {"128 in and out leave the sentinel's block", {{128, 128, 1}}},
      {"an emptied queue goes on in the sentinel's block", {{10, 10, 1}, {54, 0, 1}, {1, 0, 2}}},
      {"interleaved across three blocks", {{100, 30, 2}, {100, 100, 2}, {0, 70, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntFifo q;
    std::vector<int> values(300);
    int pushed = 0;
    int popped = 0;
    for (const TStep& step : c.Steps) {
      for (int i = 0; i < step.Push; ++i) q.Push(&values[pushed++]);
      for (int i = 0; i < step.Pop; ++i) {
        int* v = nullptr;
        ASSERT_TRUE(q.Pop(v));
        ASSERT_EQ(v, &values[popped++]);
      }
      EXPECT_EQ(q.LiveBlocks(), step.Blocks);
    }
    EXPECT_EQ(q.Empty(), pushed == popped);
  }
}

// Random runs of pushes, pops and peeks against a plain deque: same items in the same order,
// and always exactly the blocks from the sentinel's to the tail's.
TEST(FifoTest, MatchesADequeAcrossBlockBoundaries) {
  std::mt19937 random(20191105);
  TIntFifo q;
  std::vector<int> values(20000);
  std::deque<int*> model;
  size_t pushed = 0;
  size_t popped = 0;
  while (pushed < values.size()) {
    const int burst = static_cast<int>(random() % 150);
    if (random() % 2 == 0) {
      for (int i = 0; i < burst && pushed < values.size(); ++i) {
        q.Push(&values[pushed]);
        model.push_back(&values[pushed++]);
      }
    } else {
      for (int i = 0; i < burst; ++i) {
        int* peeked = nullptr;
        int* v = nullptr;
        const bool had = q.Peek(peeked);
        ASSERT_EQ(q.Pop(v), !model.empty());
        ASSERT_EQ(had, !model.empty());
        if (model.empty()) break;
        ASSERT_EQ(v, model.front());
        ASSERT_EQ(peeked, v);
        model.pop_front();
        ++popped;
      }
    }
    ASSERT_EQ(q.Empty(), model.empty());
    ASSERT_EQ(q.LiveBlocks(), ExpectedBlocks(pushed, popped)) << pushed << " " << popped;
  }
}

TEST(FifoTest, ClearFreesWhenAskedAndLeavesAUsableQueue) {
  for (const bool freeObj : {true, false}) {
    SCOPED_TRACE(freeObj ? "Clear(true)" : "Clear(false)");
    std::atomic<int> freed{0};
    std::vector<std::unique_ptr<TCounted>> kept;
    TFifo<TCounted> q;
    for (int i = 0; i < 130; ++i) {
      kept.push_back(std::make_unique<TCounted>(i, freed));
      q.Push(kept.back().get());
    }
    MustFinishWithin(10s, [&] { q.Clear(freeObj); });
    if (freeObj)
      for (auto& k : kept) k.release();  // the queue freed them
    EXPECT_EQ(freed.load(), freeObj ? 130 : 0);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.LiveBlocks(), 1u);

    TCounted again(500, freed);
    q.Enqueue(&again);
    TCounted* out = nullptr;
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(out, &again);
  }
}

TEST(FifoTest, EnumeratorWalksEveryItemInOrder) {
  TIntFifo q;
  std::vector<int> values(100);
  for (int i = 0; i < 100; ++i) {
    values[i] = i;
    q.Push(&values[i]);
  }
  for (const int popped : {0, 10}) {
    SCOPED_TRACE(popped);
    for (int i = 0; i < popped; ++i) {
      int* v = nullptr;
      ASSERT_TRUE(q.Pop(v));
    }
    auto e = q.GetEnumerator();
    std::vector<int> seen;
    while (e.MoveNext()) seen.push_back(*e.Current());
    ASSERT_EQ(seen.size(), 100u - popped);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i) + popped);
    EXPECT_FALSE(e.MoveNext());
    const int* last = e.Current();  // stays on the last item
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, 99);
  }
}

// Only a push that starts a block allocates. When that allocation fails the caller gets
// std::bad_alloc, the queue keeps what it had, and nothing allocated stays behind; every other
// push needs no memory at all.
TEST(FifoTest, PushThatCannotAllocateLeavesTheQueueAsItWas) {
  struct TCase {
    const char* Name;
    int Before;  // items already queued
    bool NeedsBlock;
  };
  const TCase cases[] = {
      {"first push", 0, true},
      {"mid-block", 10, false},
      {"last slot of a block", 63, false},
      {"block boundary", 64, true},
      {"second block boundary", 128, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntFifo q;
    std::vector<int> values(c.Before + 2);
    for (int i = 0; i < c.Before; ++i) q.Push(&values[i]);
    const size_t blocks = q.LiveBlocks();

    const long news = GNews;
    const long deletes = GDeletes;
    GFailIn = 0;
    if (c.NeedsBlock) {
      EXPECT_THROW(q.Push(&values[c.Before]), std::bad_alloc);
      EXPECT_EQ(q.LiveBlocks(), blocks);
    } else {
      q.Push(&values[c.Before]);
      EXPECT_EQ(GNews - news, 0) << "allocated";
    }
    GFailIn = -1;
    EXPECT_EQ(GNews - news, GDeletes - deletes) << "leaked";

    q.Push(&values[c.Before + 1]);
    const int expected = c.NeedsBlock ? c.Before : c.Before + 1;
    for (int i = 0; i < expected; ++i) {
      int* v = nullptr;
      ASSERT_TRUE(q.Pop(v));
      EXPECT_EQ(v, &values[i]);
    }
    int* v = nullptr;
    ASSERT_TRUE(q.Pop(v));
    EXPECT_EQ(v, &values[c.Before + 1]);
    EXPECT_TRUE(q.Empty());
  }
}

// What one producer pushes.
struct TTagged {
  int Producer;
  int Seq;
};

class FifoProducersTest : public ::testing::TestWithParam<int> {};

// Producers push at once while one consumer pops and an observer peeks: every item comes out
// exactly once, in each producer's order, and only the sentinel's block is left.
TEST_P(FifoProducersTest, EveryItemOnceInEachProducersOrder) {
  constexpr int kItems = 100000;
  const int producers = GetParam();
  const int each = kItems / producers;
  std::vector<TTagged> items(static_cast<size_t>(each) * producers);
  TFifo<TTagged> q;

  std::atomic<bool> start{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      while (!start.load()) std::this_thread::yield();
      for (int s = 0; s < each; ++s) {
        TTagged& item = items[static_cast<size_t>(p) * each + s];
        item = TTagged{p, s};
        q.Push(&item);
      }
    });
  }
  std::thread observer([&] {
    while (!done.load()) {
      TTagged* peeked = nullptr;
      if (q.Peek(peeked)) {
        ASSERT_NE(peeked, nullptr);
      }
      (void)q.Empty();
    }
  });

  std::vector<int> next(producers, 0);
  size_t received = 0;
  MustFinishWithin(60s, [&] {
    start.store(true);
    while (received < items.size()) {
      TTagged* item = nullptr;
      if (!q.Pop(item)) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_GE(item->Producer, 0);
      ASSERT_LT(item->Producer, producers);
      ASSERT_EQ(item->Seq, next[item->Producer]) << "producer " << item->Producer;
      ++next[item->Producer];
      ++received;
    }
  });
  for (auto& t : threads) t.join();
  done.store(true);
  observer.join();

  for (int p = 0; p < producers; ++p) EXPECT_EQ(next[p], each);
  TTagged* extra = nullptr;
  EXPECT_FALSE(q.Pop(extra));
  EXPECT_EQ(q.LiveBlocks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Producers, FifoProducersTest, ::testing::Values(1, 4));

// Clear takes both locks while pushes and pops go on: nothing waits for ever, and every item
// is freed exactly once, by the consumer or by a Clear.
TEST(FifoTest, ClearAmidPushesAndPopsNeitherDeadlocksNorLosesItems) {
  constexpr int kProducers = 3;
  constexpr int kEach = 20000;
  std::atomic<int> freed{0};
  TFifo<TCounted> q;
  std::atomic<int> producing{kProducers};

  MustFinishWithin(60s, [&] {
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          auto item = std::make_unique<TCounted>(i, freed);
          q.Push(item.get());
          item.release();
        }
        producing.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      while (producing.load() > 0 || !q.Empty()) {
        TCounted* item = nullptr;
        if (q.Pop(item)) std::unique_ptr<TCounted> owned(item);
      }
    });
    while (producing.load() > 0) {
      q.Clear(true);
      std::this_thread::sleep_for(1ms);
    }
    for (auto& t : threads) t.join();
    q.Clear(true);
  });
  EXPECT_EQ(freed.load(), kProducers * kEach);
  EXPECT_TRUE(q.Empty());
}

}  // namespace
}  // namespace oss::test
