// A thread object: a body to override, a terminate request that the body polls, and a wait
// for the end. Either the derived class calls `Start` as the last step of its constructor and
// its owner calls `WaitFor` before destroying it, or the object is handed to
// `StartFreeOnTerminate` and frees itself when its body has returned. Once the library has
// ended (LibraryEnd.h), starting a thread raises.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace oss::platform {

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Waits for the body when the owner has not done so.
  virtual ~TThread();

  // Asks the body to stop; it notices between its steps.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Returns when the body has returned; safe from several threads, a no-op on the thread itself.
  void WaitFor();
  // Whether the body has returned.
  bool Finished() const { return FFinished.load(); }

 protected:
  // Runs `Execute` on a new thread; raises std::system_error when the system gives no thread
  // or the library has ended.
  void Start();
  // Runs `Execute` of `AThread` on a new thread that nobody waits for; the object is
  // destroyed on that thread when `Execute` has returned.
  static void StartFreeOnTerminate(std::unique_ptr<TThread> AThread);
  virtual void Execute() = 0;

 private:
  void Run();

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::mutex FJoinLock;
  std::thread FThread;
};

// Test seam: while false, starting a thread raises std::system_error as when the system has
// no thread to give.
void SetThreadStartAvailable(bool AAvailable);

}  // namespace oss::platform
