// Locating the box: the start-up sequence, selecting an address, discovery.
#include <utility>

#include "DebugOutput.h"
#include "DiscoverThread.h"
#include "OssUtil.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {

// Ends a running discovery: its callback runs with what it found so far, and returns before
// the thread object goes (the port is released with it). The caller holds the discovery lock.
void EndDiscovery(std::unique_ptr<TDiscoverThread>& AThread) {
  std::unique_ptr<TDiscoverThread> thread = std::move(AThread);
  if (!thread) return;
  thread->Terminate();
  thread->WaitFor();
}

}  // namespace

void TCorvelSvc::LocateServer() {
  TOssConfig& config = *FOssConfig;

  // The stored address, when it answers, is taken as it stands: no token, nothing rewritten.
  const std::string storedIp = config.Ip();
  const bool ok = TOssConfig::IsIPv4Format(storedIp) && config.CheckConnect(storedIp);
  config.SetReady(ok);
  if (ok) return;

  // The box may have moved: look for its hardware address in the ARP table.
  std::string foundIp;
  if (FindIpByMac(config.MacAddr(), foundIp) && TOssConfig::IsIPv4Format(foundIp))
    config.SetReady(SelectServerIp(foundIp));

  // A host call may have found the box meanwhile.
  if (!config.Ready()) {
    StartDiscover([&config](std::unique_ptr<TServerDict> ADict) {
      config.HandleFoundCorvel(std::move(ADict));
    });
  }
}

bool TCorvelSvc::SelectServerIp(const std::string& AIp) {
  platform::NoteThreadEntry();
  try {
    // A discovery callback may still set an address: let it do so before this one is tried.
    StopDiscover();
    bool result = FOssConfig->SetServerIp(AIp);
    // The token probe goes to the address as it was stored, without blanks around it.
    if (result && !ProbeToken(TOssConfig::TrimAddress(AIp))) {
      // The address is kept (and stored), but it is no box that serves us.
      result = false;
      FOssConfig->SetReady(false);
    }
    return result;
  } catch (...) {
    return false;
  }
}

void TCorvelSvc::StartDiscover(TDiscoverNotifyProc AProc) {
  platform::NoteThreadEntry();
  // Held while the former run ends and the new one binds, so that two callers never race
  // for the port; a failed bind leaves no thread.
  std::lock_guard<std::mutex> guard(FDiscoverLock);
  EndDiscovery(FDiscoverThread);
  FDiscoverThread = std::make_unique<TDiscoverThread>(std::move(AProc));
}

void TCorvelSvc::StopDiscover() {
  std::lock_guard<std::mutex> guard(FDiscoverLock);
  EndDiscovery(FDiscoverThread);
}

}  // namespace oss
