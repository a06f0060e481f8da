#include "InitThread.h"

#include "uOss.h"

namespace oss {

TInitThread::TInitThread(TCorvelSvc& AOwner) : FOwner(AOwner) { Start(); }

TInitThread::~TInitThread() { WaitFor(); }

void TInitThread::Execute() {
  // The start-up sequence reports nothing: whatever ends it early is dropped.
  try {
    FOwner.LocateServer();
  } catch (...) {
  }
}

}  // namespace oss
