// The threads that serve the simulated box's connections: an idle one takes the next
// connection, and a new one starts whenever none is idle, so that a client never waits behind
// the kept connections of others, however many clients there are. Threads stay until shutdown
// and then finish the connections handed over.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace oss::test {

class TSimWorkers final : public httplib::TaskQueue {
 public:
  // Starts `AStart` idle threads at once (so that they exist before the box's first client);
  // raises std::system_error when one cannot start.
  explicit TSimWorkers(size_t AStart);
  // Shuts down unless done already.
  ~TSimWorkers() override;
  TSimWorkers(const TSimWorkers&) = delete;
  TSimWorkers& operator=(const TSimWorkers&) = delete;

  // Hands `AJob` (one connection) to an idle thread or to a new one. When no new thread can
  // start, the job waits for the next thread to become idle.
  void enqueue(std::function<void()> AJob) override;
  // Lets the threads finish the jobs handed over and waits for them.
  void shutdown() override;

 private:
  void Work();

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  size_t FIdle = 0;
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

}  // namespace oss::test
