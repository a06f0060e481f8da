// The end of the library within its process. Whatever runs threads of the library registers
// an end hook that stops them; the library's end, at its unload or at the process's exit,
// whichever comes first, runs every hook once. So no thread of the library still runs while
// the library's static objects are destroyed or its code is unmapped. From the end on, no
// thread of the library starts any more (Thread.h).
#pragma once

#include <functional>

namespace oss::platform {

class TEndHook {
 public:
  // Registers `AEnd`, to run on the thread that ends the library; it blocks that thread until
  // it returns, and must neither register nor destroy a hook.
  explicit TEndHook(std::function<void()> AEnd);
  // Unregisters the hook; while it runs on another thread, waits until it has returned.
  ~TEndHook();
  TEndHook(const TEndHook&) = delete;
  TEndHook& operator=(const TEndHook&) = delete;

 private:
  friend void EndLibrary();
  std::function<void()> FEnd;
};

// Ends the library: runs every registered hook once, the newest first (a hook registered
// meanwhile runs too), on the calling thread, and returns when all have returned. Only the
// first call does anything; later calls return at once.
void EndLibrary();

// Whether the library has been ended.
bool LibraryEnded();

// Makes the process's exit end the library before it destroys any static object made before
// this call: exit runs its handlers and destroys static objects in the reverse order of
// their making. So a static object that a thread of the library uses is made before the
// library calls this, or is never destroyed.
void EndLibraryAtExit();

}  // namespace oss::platform
