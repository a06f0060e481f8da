// The finish reports: one report of a finished part or result as the host gave it, and the
// service's report thread, which sends the queued reports to the box one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "JsonValue.h"
#include "Thread.h"

namespace oss {

class TCorvelSvc;

// One finish report. A non-empty `PartGuid` makes it a part report; anything else is a
// result report. Written once when made and only read afterwards, so the report thread reads
// it without a lock.
class TTaskFinishInfo {
 public:
  TTaskFinishInfo(std::string ATaskUUID, std::string AResultGUID, std::string AUrl,
                  int32_t ATimeTaken, std::string APartGuid)
      : TaskUUID(std::move(ATaskUUID)),
        ResultGUID(std::move(AResultGUID)),
        Url(std::move(AUrl)),
        TimeTaken(ATimeTaken),
        PartGuid(std::move(APartGuid)) {}

  // The report as a JSON object with one member per field.
  TJsonValue ToJson() const;

  const std::string TaskUUID;
  const std::string ResultGUID;
  // The server address at the time the report was queued: the report goes there, whatever
  // box the service settles on later.
  const std::string Url;
  const int32_t TimeTaken;  // seconds; 0 in a part report
  const std::string PartGuid;
};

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
