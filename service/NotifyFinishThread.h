// The service's report thread, which sends the queued finish reports to the box one at a time.
#pragma once

#include "TaskFinishInfo.h"
#include "Thread.h"

namespace oss {

class TCorvelSvc;

// Empties its owner's report queue: pops a report, tries it once, frees it, pauses 10 ms, and
// again until asked to terminate. Outcomes go to the debug output only. The owner makes it on
// the first report and terminates and waits for it before it touches the queue at shut-down.
class TNotifyFinishThread final : public platform::TThread {
 public:
  // Starts at once; raises std::system_error when no thread can be made.
  explicit TNotifyFinishThread(TCorvelSvc& AOwner);

  // One try of one report; neither raises.
  static void PostFinishPart(const TTaskFinishInfo& AInfo);
  static void PostFinishResult(const TTaskFinishInfo& AInfo);

 protected:
  void Execute() override;

 private:
  TCorvelSvc& FOwner;  // not a counted reference: the owner outlives the thread
};

}  // namespace oss
