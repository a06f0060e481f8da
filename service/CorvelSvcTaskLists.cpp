// The task lists, search and loading: three page requests whose `data` goes to the host as the
// box sent it, and the task load, whose `data` names the task's file and is downloaded. All
// four are one GET of the box's task API, made and judged by RequestTaskList.
#include <functional>

#include "BoxRequest.h"
#include "DebugOutput.h"
#include "HttpFactory.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {

constexpr const char* kNoRequestMsg = "Can not obtain networ resource from system.";
constexpr const char* kListFailsMsg = "Get task list fails. response is ";
constexpr const char* kSearchFailsMsg = "Get task search fails. response is ";
constexpr const char* kLoadFailsMsg = "Load task list fails. response is ";

constexpr int32_t kDefaultPageSize = 10;
constexpr int32_t kFirstPage = 1;

int32_t PageSizeOf(int32_t APageSize) { return APageSize > 0 ? APageSize : kDefaultPageSize; }
int32_t PageNumOf(int32_t APageNum) { return APageNum > 0 ? APageNum : kFirstPage; }

// The box numbers the host's categories the other way round; an unknown one counts as the
// first.
int64_t BoxCategoryOf(uint8_t ACategory) {
  switch (ACategory) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return 3;
  }
}

}  // namespace

struct TCorvelSvc::TTaskListRequest {
  const char* Path;        // "task/list", "task/search" or "task/load"
  const char* FailPrefix;  // the messages of codes 15 and 16 begin with it
  // The query, given the access token (empty text unless `WithToken`); called once per
  // request, so that each draws its own seed.
  std::function<box::TQuery(const std::string& AToken)> Query;
  bool WithToken;  // fetch the access token first
  box::TContentType ContentType;
  // What a passing answer's `data` becomes in the result; unset: code 0, "OK" and `data`.
  std::function<void(const TJsonValue& AData, TOssResult& AResult)> OnData;
};

void TCorvelSvc::RequestTaskList(const TTaskListRequest& ARequest, TOssResult& AResult) {
  auto request = OpenBoxRequest(kNoRequestMsg, AResult);
  if (!request) return;
  try {
    // No token is no reason to stop: the box answers for itself.
    const std::string token = ARequest.WithToken ? GetAccessToken() : std::string();
    const std::string url = box::FormUrl(FOssConfig->Addr(), ARequest.Path, ARequest.Query(token));
    const box::TReply reply = box::Exchange(*request, "GET", url, ARequest.ContentType);
    request.reset();
    if (reply.Status != 200) {
      SetResult(16, ARequest.FailPrefix + reply.Text, TJsonValue::NewObject(), AResult);
      return;
    }
    const TJsonValue data = box::EnvelopeData(reply);
    if (!data.HasValue()) {
      SetResult(15, ARequest.FailPrefix + reply.Text, TJsonValue::NewObject(), AResult);
      return;
    }
    if (ARequest.OnData)
      ARequest.OnData(data, AResult);
    else
      SetResult(0, "OK", data, AResult);
  } catch (const std::exception& e) {
    SetResult(17, e.what(), TJsonValue::NewObject(), AResult);
  }
}

namespace {

// A page request: no token and no header; a passing answer's `data` goes to the host.
TCorvelSvc::TTaskListRequest PageRequest(const char* APath, const char* AFailPrefix,
                                         std::function<box::TQuery()> AQuery) {
  return {APath,
          AFailPrefix,
          [Query = std::move(AQuery)](const std::string&) { return Query(); },
          false,
          box::TContentType::None,
          nullptr};
}

}  // namespace

void TCorvelSvc::GetTaskList(int32_t APageSize, int32_t APageNum, TOssResult& AResult) {
  platform::NoteThreadEntry();
  const int32_t size = PageSizeOf(APageSize);
  const int32_t num = PageNumOf(APageNum);
  RequestTaskList(PageRequest("task/list", kListFailsMsg,
                              [=] {
                                return box::TQuery()
                                    .Int("pageNum", num)
                                    .Int("pageSize", size)
                                    .Int("seed", box::NewSeed());
                              }),
                  AResult);
}

void TCorvelSvc::GetTaskListEx(int32_t APageSize, int32_t APageNum, uint8_t ACategory,
                               bool AAscending, const std::string& ASearchText, bool AAssignedToMe,
                               bool AIsTubeTask, TOssResult& AResult) {
  platform::NoteThreadEntry();
  const int32_t size = PageSizeOf(APageSize);
  const int32_t num = PageNumOf(APageNum);
  RequestTaskList(PageRequest("task/list", kListFailsMsg,
                              [&] {
                                return box::TQuery()
                                    .Int("pageNum", num)
                                    .Int("pageSize", size)
                                    .Int("seed", box::NewSeed())
                                    .Bool("desc", !AAscending)
                                    .Int("category", BoxCategoryOf(ACategory))
                                    .Text("searchText", ASearchText)
                                    .Bool("assignedToMe", AAssignedToMe)
                                    .Bool("isTubeTask", AIsTubeTask);
                              }),
                  AResult);
}

void TCorvelSvc::SearchTask(const std::string& ASearchText, int32_t APageSize, int32_t APageNum,
                            TOssResult& AResult) {
  platform::NoteThreadEntry();
  const int32_t size = PageSizeOf(APageSize);
  const int32_t num = PageNumOf(APageNum);
  RequestTaskList(PageRequest("task/search", kSearchFailsMsg,
                              [&] {
                                return box::TQuery()
                                    .Text("searchText", ASearchText)
                                    .Int("pageNum", num)
                                    .Int("pageSize", size)
                                    .Int("seed", box::NewSeed());
                              }),
                  AResult);
}

void TCorvelSvc::LoadTask(const std::string& AUuid, bool AForceConsume, TOssResult& AResult) {
  platform::NoteThreadEntry();
  const auto query = [&](const std::string& AToken) {
    return box::TQuery()
        .Id("accessToken", AToken)
        .Id("uuid", AUuid)
        .Bool("forceConsume", AForceConsume)
        .Int("seed", box::NewSeed());
  };
  // `data` names the task's file. The load stays sent whatever the download gives:
  // unloading is the host's call.
  const auto download = [this](const TJsonValue& AData, TOssResult& AOut) {
    DownloadFile(AData.AsText(), "", true, AOut);
  };
  RequestTaskList({"task/load", kLoadFailsMsg, query, true, box::TContentType::Json, download},
                  AResult);
}

}  // namespace oss
