#include "LibraryEnd.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace oss::platform {

namespace {

struct TEndState {
  std::mutex Lock;
  std::condition_variable HookDone;
  std::vector<TEndHook*> Hooks;  // registered and not yet run, oldest first
  TEndHook* Running = nullptr;   // the hook that runs now
  bool Ended = false;
};

TEndState& State() {
  // Never destroyed: hooks unregister while the process exits, after every handler of exit.
  alignas(TEndState) static unsigned char storage[sizeof(TEndState)];
  static TEndState* state = ::new (storage) TEndState;
  return *state;
}

}  // namespace

TEndHook::TEndHook(std::function<void()> AEnd) : FEnd(std::move(AEnd)) {
  TEndState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Hooks.push_back(this);
}

TEndHook::~TEndHook() {
  TEndState& s = State();
  std::unique_lock<std::mutex> lock(s.Lock);
  s.Hooks.erase(std::remove(s.Hooks.begin(), s.Hooks.end(), this), s.Hooks.end());
  s.HookDone.wait(lock, [&] { return s.Running != this; });
}

void EndLibrary() {
  TEndState& s = State();
  std::unique_lock<std::mutex> lock(s.Lock);
  if (s.Ended) return;
  s.Ended = true;
  while (!s.Hooks.empty()) {
    TEndHook* hook = s.Hooks.back();
    s.Hooks.pop_back();
    s.Running = hook;
    // Run unlocked, so that other hooks may unregister meanwhile; this one waits for it.
    lock.unlock();
    try {
      hook->FEnd();
    } catch (...) {
      // A hook that fails has stopped what it could; the others still run.
    }
    lock.lock();
    s.Running = nullptr;
    s.HookDone.notify_all();
  }
}

bool LibraryEnded() {
  TEndState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  return s.Ended;
}

void EndLibraryAtExit() {
  // Failing to register leaves the unload as the library's only end.
  (void)std::atexit([] { EndLibrary(); });
}

}  // namespace oss::platform
