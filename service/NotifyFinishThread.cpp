#include "NotifyFinishThread.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "BoxRequest.h"
#include "DebugOutput.h"
#include "Fifo.h"
#include "HttpFactory.h"
#include "uOss.h"

namespace oss {

namespace {

constexpr auto kPause = std::chrono::milliseconds(10);
// Name resolution, connecting, sending, receiving (ms): they bound one report's try, and so
// the wait of the service's release for the report in flight.
constexpr int32_t kResolveMs = 2000;
constexpr int32_t kConnectMs = 5000;
constexpr int32_t kSendMs = 5000;
constexpr int32_t kReceiveMs = 10000;

// One POST of `AUrl`, no body; the answer's text, whatever its status, goes to the debug
// output. Tried once: a retry could make the box count a part twice.
void PostOnce(const std::string& AUrl) {
  std::unique_ptr<platform::THttpRequest> request = CreateServerXmlHttp();
  if (!request) return;
  try {
    request->SetTimeouts(kResolveMs, kConnectMs, kSendMs, kReceiveMs);
    const box::TReply reply = box::Exchange(*request, "POST", AUrl, box::TContentType::Json);
    platform::OutputDebugString(reply.Text);
  } catch (const std::exception& e) {
    platform::OutputDebugString(std::string("Notify corvel exception: ") + e.what());
  }
}

}  // namespace

TNotifyFinishThread::TNotifyFinishThread(TCorvelSvc& AOwner) : FOwner(AOwner) { Start(); }

void TNotifyFinishThread::PostFinishPart(const TTaskFinishInfo& AInfo) {
  box::TQuery query;
  query.Id("uuid", AInfo.TaskUUID)
      .Text("resultGuid", AInfo.ResultGUID)
      .Text("partGuid", AInfo.PartGuid)
      .Int("seed", box::NewSeed());
  PostOnce(box::FormUrl(AInfo.Url, "task/finishPart", query));
}

void TNotifyFinishThread::PostFinishResult(const TTaskFinishInfo& AInfo) {
  box::TQuery query;
  query.Id("uuid", AInfo.TaskUUID)
      .Text("resultGuid", AInfo.ResultGUID)
      .Int("timeSecs", AInfo.TimeTaken)
      .Int("seed", box::NewSeed());
  PostOnce(box::FormUrl(AInfo.Url, "task/finishResult", query));
}

void TNotifyFinishThread::Execute() {
  // Named, so that the thread can be told apart in a debugger or a thread listing.
  pthread_setname_np(pthread_self(), "corvel-reports");
  TFifo<TTaskFinishInfo>& queue = FOwner.TaskFinishFIFO();
  while (!Terminated()) {
    try {
      TTaskFinishInfo* popped = nullptr;
      if (queue.Pop(popped)) {
        // Owned from here on, so that it is freed on every path.
        const std::unique_ptr<TTaskFinishInfo> info(popped);
        if (!info->PartGuid.empty())
          PostFinishPart(*info);
        else
          PostFinishResult(*info);
      }
    } catch (const std::exception& e) {
      platform::OutputDebugString(std::string("Create or erase http request error: ") + e.what());
    } catch (...) {
      platform::OutputDebugString("Create or erase http request error: unknown exception");
    }
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace oss
