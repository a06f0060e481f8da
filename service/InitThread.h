// The start-up thread of a service: locates the box once, off the host's threads, and frees
// itself when done.
#pragma once

#include <future>

#include "Thread.h"

namespace oss {

class TCorvelSvc;

class TInitThread final : public platform::TThread {
 public:
  // Starts the start-up sequence of `AOwner` at once. `AOwner` is not a counted reference:
  // the owner waits for the returned future, which is ready once the sequence has ended and
  // the thread no longer uses the owner.
  static std::future<void> Run(TCorvelSvc& AOwner);

 protected:
  void Execute() override;

 private:
  explicit TInitThread(TCorvelSvc& AOwner) : FOwner(AOwner) {}

  TCorvelSvc& FOwner;
  std::promise<void> FDone;
};

}  // namespace oss
