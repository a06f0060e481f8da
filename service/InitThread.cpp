#include "InitThread.h"

#include "uOss.h"

namespace oss {

std::future<void> TInitThread::Run(TCorvelSvc& AOwner) {
  std::unique_ptr<TInitThread> thread(new TInitThread(AOwner));
  std::future<void> done = thread->FDone.get_future();
  StartFreeOnTerminate(std::move(thread));
  return done;
}

void TInitThread::Execute() {
  // The start-up sequence reports nothing: whatever ends it early is dropped.
  try {
    FOwner.LocateServer();
  } catch (...) {
  }
  FDone.set_value();
}

}  // namespace oss
