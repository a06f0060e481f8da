// The start-up thread of a service: locates the box once, off the host's threads.
#pragma once

#include "Thread.h"

namespace oss {

class TCorvelSvc;

class TInitThread final : public platform::TThread {
 public:
  // Starts at once; `AOwner` is not a counted reference (the owner waits for this thread).
  explicit TInitThread(TCorvelSvc& AOwner);
  ~TInitThread() override;

 protected:
  void Execute() override;

 private:
  TCorvelSvc& FOwner;
};

}  // namespace oss
