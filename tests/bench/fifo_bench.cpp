// Throughput of the finish-report queue with 1, 4 and 8 producer threads and one consumer,
// beside a std::deque of the same pointers behind one mutex; and what one finish report
// costs the host's calling thread (it queues and returns, whatever the box does).
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Fifo.h"
#include "SimBox.h"
#include "SimBoxReports.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace {

struct TItem {
  int Value = 0;
};

// The usual alternative: one lock for both ends.
class TLockedDeque {
 public:
  void Push(TItem* AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    FItems.push_back(AValue);
  }
  bool Pop(TItem*& AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FItems.empty()) return false;
    AValue = FItems.front();
    FItems.pop_front();
    return true;
  }

 private:
  std::mutex FLock;
  std::deque<TItem*> FItems;
};

constexpr int kItemsPerRun = 400000;

// Each run: the producers push kItemsPerRun items between them while this thread pops them all.
template <class TQueue>
void BM_ProducersOneConsumer(benchmark::State& AState) {
  const int producers = static_cast<int>(AState.range(0));
  const int each = kItemsPerRun / producers;
  std::vector<TItem> items(static_cast<size_t>(each) * producers);
  for (auto _ : AState) {
    TQueue queue;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        TItem* first = &items[static_cast<size_t>(p) * each];
        for (int i = 0; i < each; ++i) queue.Push(first + i);
      });
    }
    go.store(true, std::memory_order_release);
    size_t left = items.size();
    TItem* item = nullptr;
    while (left > 0) {
      if (queue.Pop(item)) {
        benchmark::DoNotOptimize(item);
        --left;
      }
    }
    for (auto& t : threads) t.join();
  }
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(items.size()));
}

BENCHMARK_TEMPLATE(BM_ProducersOneConsumer, oss::TFifo<TItem>)
    ->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ProducersOneConsumer, TLockedDeque)
    ->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// One located service whose box keeps each report waiting, so that the report thread sends
// little while the host's calls are timed.
struct TServiceBench {
  oss::test::TLibraryEnv Env;
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TSimBox Box{Ip};
  oss::TIntfRef<oss::TCorvelSvc> Svc;

  TServiceBench() {
    oss::test::TSimReports::Of(Box).SetAnswer(
        oss::test::TSimAnswer::Ok(nullptr).After(std::chrono::seconds(1)));
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
  }
};

void BM_NotifyPartFinished(benchmark::State& AState) {
  static TServiceBench bench;
  int n = 0;
  for (auto _ : AState) {
    bench.Svc->NotifyPartFinished("0123456789abcdef0123456789abcdef", "{result-guid-0001}",
                                  "{part-guid-" + std::to_string(++n) + "}");
  }
}
// Bounded, as every call leaves a report queued until the service goes.
BENCHMARK(BM_NotifyPartFinished)->Iterations(200000)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
