#include "DiscoverThread.h"

namespace oss {

TDiscoverThread::TDiscoverThread(TDiscoverNotifyProc AProc) : FProc(std::move(AProc)) { Start(); }

TDiscoverThread::~TDiscoverThread() { WaitFor(); }

void TDiscoverThread::Execute() {
  if (FProc) FProc(std::make_unique<TServerDict>());
}

}  // namespace oss
