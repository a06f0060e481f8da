// Finish reports: the host's two report operations queue a report and return; the report
// thread sends it.
#include <exception>
#include <memory>
#include <utility>

#include "DebugOutput.h"
#include "Fifo.h"
#include "NotifyFinishThread.h"
#include "TaskFinishInfo.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {
constexpr const char* kQueueFailed = "Can not queue the finish report: ";
constexpr const char* kThreadFailed = "Can not start the finish report thread: ";
}  // namespace

void TCorvelSvc::QueueFinishReport(std::unique_ptr<TTaskFinishInfo> AInfo) {
  // A push that fails raises and leaves the queue as it was; the report is freed with AInfo.
  FTaskFinishFIFO->Push(AInfo.get());
  AInfo.release();

  // The test and the creation under one lock: two first reports at once make one thread.
  std::lock_guard<std::mutex> lock(FTaskFinishLock);
  if (FTaskFinishThread) return;
  try {
    FTaskFinishThread = std::make_unique<TNotifyFinishThread>(*this);
  } catch (const std::exception& e) {
    // The report stays queued; the next report tries again.
    platform::OutputDebugString(std::string(kThreadFailed) + e.what());
  }
}

void TCorvelSvc::NotifyPartFinished(const std::string& ATaskUUID, const std::string& AResultGUID,
                                    const std::string& APartGuid) {
  platform::NoteThreadEntry();
  // No Ready test: the report takes whatever address the settings hold now, empty or not.
  // An empty part identifier makes it a result report of 0 seconds.
  try {
    QueueFinishReport(std::make_unique<TTaskFinishInfo>(ATaskUUID, AResultGUID,
                                                        FOssConfig->Addr(), 0, APartGuid));
  } catch (const std::exception& e) {
    platform::OutputDebugString(std::string(kQueueFailed) + e.what());
  }
}

void TCorvelSvc::NotifyResultFinished(const std::string& ATaskUUID, const std::string& AResultGUID,
                                      int32_t ATimeTaken) {
  platform::NoteThreadEntry();
  try {
    QueueFinishReport(std::make_unique<TTaskFinishInfo>(ATaskUUID, AResultGUID,
                                                        FOssConfig->Addr(), ATimeTaken, ""));
  } catch (const std::exception& e) {
    platform::OutputDebugString(std::string(kQueueFailed) + e.what());
  }
}

}  // namespace oss
