// The record that the host's two report operations queue for the report thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "JsonValue.h"

namespace oss {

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

}  // namespace oss
