// The remote-control channel's two operations: the channel object is made on the first start
// and kept for the service's life; every start asks the box for a new token.
#include <exception>
#include <mutex>

#include "DebugOutput.h"
#include "WsService.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {
constexpr int32_t kRemoteControlPort = 8091;
}

bool TCorvelSvc::StartRemoteControl() {
  platform::NoteThreadEntry();
  std::lock_guard<std::mutex> lock(FRcLock);
  try {
    if (!FRcService)
      FRcService = std::make_unique<TRcService>(FOssConfig->Ip(), kRemoteControlPort);
    if (!FOssConfig->Ready()) {
      FRcService->ReportNotOpened("no box located, so no token");
      return false;
    }
    // Asked on every start, also while the channel is open.
    const std::string token = GetRcToken();
    if (token.empty()) {
      FRcService->ReportNotOpened("the box gave no token");
      return false;
    }
    return FRcService->StartService(token);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCorvelSvc::StopRemoteControl() {
  platform::NoteThreadEntry();
  std::lock_guard<std::mutex> lock(FRcLock);
  if (!FRcService) return false;
  return FRcService->StopService();
}

}  // namespace oss
