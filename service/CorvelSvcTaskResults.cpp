// Task results: the host's list of results of a task, as one JSON text inside the body of a
// POST to "task/resolve". The list passes to the service with the call and ends there.
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "BoxRequest.h"
#include "DebugOutput.h"
#include "HttpFactory.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {
// Code 7's message here, spelled as hosts have always received it ("abtain" included); the
// task creation words its own differently.
constexpr const char* kNoRequestMsg = "Can not abtain network resource from system.";
constexpr const char* kNoListMsg = "No list of task results was given.";
}  // namespace

std::string TCorvelSvc::ResultsToJson(std::unique_ptr<TTaskResultList> AResults) {
  // Held here, so that the list goes when this returns, by a failure too.
  const std::unique_ptr<TTaskResultList> list = std::move(AResults);
  if (!list) throw std::invalid_argument(kNoListMsg);
  TJsonValue root = TJsonValue::NewObject();
  TJsonValue results = TJsonValue::NewArray();
  root.PutValue("results", results);
  for (const TTaskResult& r : *list) {
    TJsonValue item = TJsonValue::NewObject();
    item.PutText("guid", r.guid);
    item.PutText("thumbnail", r.thumbnail);
    item.PutInt("curveLength", r.curveLength);
    item.PutInt("moveLength", r.moveLength);
    item.PutInt("pierceCount", r.pierceCount);
    item.PutInt("estimateTimeSecs", r.estimateTimeSecs);
    item.PutInt("amount", r.amount);
    results.Append(item);
  }
  return root.Serialize();
}

void TCorvelSvc::ResolveTask(const std::string& AUuid, std::unique_ptr<TTaskResultList> AResults,
                             TOssResult& AResult) {
  platform::NoteThreadEntry();
  // A parameter may outlive the call until the end of the caller's statement; the list is to
  // end inside it, so it is taken over at once.
  std::unique_ptr<TTaskResultList> list = std::move(AResults);
  auto request = OpenBoxRequest(kNoRequestMsg, AResult);
  if (!request) return;  // the list goes with this frame, before the call returns
  const std::string url = box::FormUrl(FOssConfig->Addr(), "task/resolve");
  try {
    TJsonValue body = TJsonValue::NewObject();
    body.PutText("uuid", AUuid);
    body.PutText("accessToken", GetAccessToken());
    body.PutText("taskContentStr", ResultsToJson(std::move(list)));
    const box::TReply reply =
        box::Exchange(*request, "POST", url, box::TContentType::Json, body.Serialize());
    if (reply.Status != 200) {
      SetResult(15, reply.Text, TJsonValue::NewObject(), AResult);
      return;
    }
    const TJsonValue json = TJsonValue::Parse(reply.Text);
    const bool passed = box::IsEnvelopeOK(json);  // raises when the answer is not JSON
    TJsonValue data = json.GetValue("data");
    if (passed && data.HasValue())
      SetResult(0, "", data, AResult);
    else
      SetResult(15, json.GetText("msg"), TJsonValue::NewObject(), AResult);
  } catch (const std::exception& e) {
    SetResult(17, e.what(), TJsonValue::NewObject(), AResult);
  }
}

}  // namespace oss
