/*
 * Builds a new JSON object from a finish report's fields, putting PartGuid without testing for
 * empty.
 */
#include "TaskFinishInfo.h"

namespace oss {

TJsonValue TTaskFinishInfo::ToJson() const {
  TJsonValue json = TJsonValue::NewObject();
  json.PutText("TaskUUID", TaskUUID);
  json.PutText("ResultGUID", ResultGUID);
  json.PutText("Url", Url);
  json.PutInt("TimeTaken", TimeTaken);
  json.PutText("PartGuid", PartGuid);
  return json;
}

}  // namespace oss
