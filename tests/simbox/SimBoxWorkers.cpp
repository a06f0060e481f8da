/*
 * Runs queued jobs on a pool that grows on demand: enqueue adds a job and perhaps a thread, Work
 * takes jobs in order, and shutdown lets the queue drain before joining.
 */
#include "SimBoxWorkers.h"

#include <system_error>
#include <utility>

namespace oss::test {

TSimWorkers::TSimWorkers(size_t AStart) {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < AStart; ++i) FThreads.emplace_back([this] { Work(); });
}

TSimWorkers::~TSimWorkers() { shutdown(); }

void TSimWorkers::enqueue(std::function<void()> AJob) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FJobs.push_back(std::move(AJob));
    // A notified thread still counts as idle until it wakes, so the idle count is weighed against
    // the whole queue: one idle, two queued, 1 < 2 starts another.
    if (FIdle < FJobs.size()) {
      try {
        FThreads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // Out of threads: the job waits for one of those there are.
      }
    }
  }
  FWake.notify_one();
}

void TSimWorkers::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
    // Swapped out so that the joins run without the lock, which Work needs.
    threads.swap(FThreads);
  }
  FWake.notify_all();
  for (std::thread& t : threads) t.join();
}

void TSimWorkers::Work() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    ++FIdle;
    FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
    --FIdle;
    if (FJobs.empty()) return;  // stopping, and nothing left to serve
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace oss::test
