// Listens for the box's UDP announcements on port 7777 for a few seconds and hands the boxes
// it heard to a callback, on the discovery thread.
#pragma once

#include "OssIntf.h"
#include "Thread.h"

namespace oss {

class TDiscoverThread final : public platform::TThread {
 public:
  // Binds 0.0.0.0:7777 (raises when that fails), then starts listening at once.
  explicit TDiscoverThread(TDiscoverNotifyProc AProc);
  ~TDiscoverThread() override;

 protected:
  void Execute() override;

 private:
  TDiscoverNotifyProc FProc;
};

}  // namespace oss
