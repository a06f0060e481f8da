// The service object's life cycle and the operations that need no request to the box.
#include <utility>

#include "DebugOutput.h"
#include "DiscoverThread.h"
#include "Fifo.h"
#include "InitThread.h"
#include "LibraryEnd.h"
#include "NotifyFinishThread.h"
#include "uDll.h"
#include "uOss.h"
#include "WsService.h"

namespace oss {

namespace {
constexpr const char* kVersion = "19.11.05";
}

TCorvelSvc* TCorvelSvc::NewService() {
  // Reference counted through its interface: the last Release frees it.
  auto* svc = new TCorvelSvc;
  svc->AddRef();
  return svc;
}

TCorvelSvc::TCorvelSvc() {
  FTaskFinishFIFO = std::make_unique<TFifo<TTaskFinishInfo>>();
  FOssConfig = std::make_unique<TOssConfig>();
  FInitDone = TInitThread::Run(*this);
  // A service the host never releases still stops its threads when the library ends.
  FEndHook = std::make_unique<platform::TEndHook>([this] { EndThreads(); });
}

TCorvelSvc::~TCorvelSvc() {
  // The library's end no longer reaches this object (and has finished with it, if it ran).
  FEndHook.reset();
  EndThreads();
  // The reports the thread never sent are freed unsent with the queue; the settings go last.
  FTaskFinishThread.reset();
  FTaskFinishFIFO->Clear(true);
  FTaskFinishFIFO.reset();
  FOssConfig.reset();
}

void TCorvelSvc::EndThreads() {
  // The start-up thread uses this object without a reference of its own: let it finish first.
  if (FInitDone.valid()) FInitDone.wait();
  // Then in this order: the remote-control channel, the discovery thread, the report thread.
  {
    std::lock_guard<std::mutex> lock(FRcLock);
    FRcService.reset();
  }
  StopDiscover();
  // The report thread ends after the report in flight, if any. It stays in place, ended, so
  // that a later report is queued without a new thread.
  TNotifyFinishThread* reports = nullptr;
  {
    std::lock_guard<std::mutex> lock(FTaskFinishLock);
    reports = FTaskFinishThread.get();
  }
  if (reports) {
    reports->Terminate();
    reports->WaitFor();
  }
}

int32_t TCorvelSvc::QueryInterface(const TGUID& AIid, void** AObj) {
  if (!AObj) return E_NOINTERFACE;
  if (AIid == IID_IOssIntf || AIid == IID_IInterface) {
    *AObj = static_cast<IOssIntf*>(this);
    AddRef();
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

uint32_t TCorvelSvc::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t TCorvelSvc::Release() {
  const uint32_t left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

std::string TCorvelSvc::GetServerIp() {
  platform::NoteThreadEntry();
  return FOssConfig->Ip();
}

std::string TCorvelSvc::GetVersion() {
  platform::NoteThreadEntry();
  return kVersion;
}

bool TCorvelSvc::CheckServer(const std::string& AIp, int32_t APort) {
  platform::NoteThreadEntry();
  // The IPv4 rule lets blanks stand around the address; the rule and the probe take it
  // without them.
  const std::string ip = TOssConfig::TrimAddress(AIp);
  return TOssConfig::IsIPv4Format(ip) && TOssConfig::CheckIpPort(ip, APort);
}

}  // namespace oss
