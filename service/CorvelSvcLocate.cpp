// Locating the box: the start-up sequence, selecting an address, discovery.
#include <exception>
#include <utility>

#include "DebugOutput.h"
#include "DiscoverThread.h"
#include "OssUtil.h"
#include "Text.h"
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

// An address text as a debug line names it: as it stands when it is IPv4 text, else quoted.
std::string Named(const std::string& AIp, bool AIsIPv4) {
  return AIsIPv4 ? AIp : "\"" + platform::ShownText(AIp, 100) + "\"";
}

void Note(const std::string& ALine) { platform::OutputDebugString(ALine); }

}  // namespace

void TCorvelSvc::LocateServer() {
  TOssConfig& config = *FOssConfig;

  // The stored address, when it answers, is taken as it stands: no token, nothing rewritten.
  // Each step's outcome goes to the debug output, so that a user can see why no box is found.
  const std::string storedIp = config.Ip();
  const bool storedIsIPv4 = TOssConfig::IsIPv4Format(storedIp);
  const bool ok = storedIsIPv4 && config.CheckConnect(storedIp);
  if (storedIp.empty())
    Note("Locate: no stored address");
  else if (!storedIsIPv4)
    Note("Locate: stored address " + Named(storedIp, false) + ": not an IPv4 address");
  else
    Note("Locate: stored address " + storedIp + ": " + TOssConfig::ProbeOutcome(ok) +
         (ok ? ", in use" : ""));
  config.SetReady(ok);
  if (ok) return;

  // The box may have moved: look for its hardware address in the ARP table.
  const std::string mac = config.MacAddr();
  std::string foundIp;
  const bool listed = FindIpByMac(mac, foundIp);
  const bool found = listed && TOssConfig::IsIPv4Format(foundIp);
  if (mac.empty())
    Note("Locate: ARP table: no stored hardware address to look for");
  else if (!listed)
    Note("Locate: ARP table: " + platform::ShownText(mac, 100) + " not listed");
  else
    Note("Locate: ARP table: " + platform::ShownText(mac, 100) + " listed at " +
         Named(foundIp, found));
  if (found) config.SetReady(SelectServerIp(foundIp));

  // A host call may have found the box meanwhile.
  if (config.Ready()) {
    if (!found) Note("Locate: a box was selected meanwhile");
    return;
  }
  Note("Locate: listening for boxes on UDP port " + std::to_string(kDiscoverPort));
  try {
    StartDiscover([&config](std::unique_ptr<TServerDict> ADict) {
      config.HandleFoundCorvel(std::move(ADict));
    });
  } catch (const std::exception& e) {
    Note("Locate: cannot listen for boxes on UDP port " + std::to_string(kDiscoverPort) + ": " +
         e.what());
    throw;
  }
}

bool TCorvelSvc::SelectServerIp(const std::string& AIp) {
  platform::NoteThreadEntry();
  try {
    // A discovery callback may still set an address: let it do so before this one is tried.
    StopDiscover();
    bool result = FOssConfig->SetServerIp(AIp);
    // The token probe goes to the address as it was stored, without blanks around it.
    const std::string ip = TOssConfig::TrimAddress(AIp);
    if (!result) {
      const bool isIPv4 = TOssConfig::IsIPv4Format(ip);
      Note("Select " + Named(AIp, isIPv4 && ip == AIp) + ": " +
           (isIPv4 ? TOssConfig::ProbeOutcome(false) : std::string("not an IPv4 address")));
    } else if (!ProbeToken(ip)) {
      // The address is kept (and stored), but it is no box that serves us.
      result = false;
      FOssConfig->SetReady(false);
      Note("Select " + ip + ": " + TOssConfig::ProbeOutcome(true) +
           " but gave no token; stored, not in use");
    } else {
      Note("Select " + ip + ": " + TOssConfig::ProbeOutcome(true) + " and gave a token, in use");
    }
    return result;
  } catch (const std::exception& e) {
    Note("Select " + Named(AIp, false) + ": " + e.what());
    return false;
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
