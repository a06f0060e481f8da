#include "DiscoverThread.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <thread>

#include "DebugOutput.h"
#include "JsonValue.h"
#include "Text.h"

namespace oss {

namespace {

constexpr int kCycles = 55;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr int32_t kWaitMs = 10;
constexpr auto kBurstLimit = std::chrono::milliseconds(1000);
constexpr size_t kBufferSize = 1024;
constexpr const char* kAppName = "corvel";

// The debug line of a run's end: every box heard, and how many datagrams were no box's.
std::string HeardLine(const TServerDict& ADict, size_t AOthers) {
  std::string line = "Discovery: heard ";
  if (ADict.empty()) {
    line += "no box";
  } else {
    line += std::to_string(ADict.size()) + (ADict.size() == 1 ? " box" : " boxes");
  }
  line += " on UDP port " + std::to_string(kDiscoverPort);
  const char* separator = ": ";
  for (const auto& [ip, name] : ADict) {
    line += separator + ip + " \"" + platform::ShownText(name, 100) + "\"";
    separator = ", ";
  }
  if (AOthers > 0)
    line += "; " + std::to_string(AOthers) +
            (AOthers == 1 ? " datagram that was" : " datagrams that were") +
            " no box's announcement";
  return line;
}

}  // namespace

TDiscoverThread::TDiscoverThread(TDiscoverNotifyProc AProc) : FProc(std::move(AProc)) {
  FUDPRecvBroadcast = std::make_unique<platform::TUDPClient>();
  FUDPRecvBroadcast->Bind("0.0.0.0", kDiscoverPort);
  Start();
}

TDiscoverThread::~TDiscoverThread() {
  WaitFor();
  FUDPRecvBroadcast.reset();
  FDict.clear();
}

void TDiscoverThread::Execute() {
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (Terminated()) break;
    try {
      ReceiveBroadcasts();
    } catch (const std::exception& e) {
      // A failed receive ends the listening; what was heard so far is still reported.
      platform::OutputDebugString(std::string("Discovery: receiving failed: ") + e.what());
      break;
    } catch (...) {
      platform::OutputDebugString("Discovery: receiving failed");
      break;
    }
    std::this_thread::sleep_for(kPause);
  }
  platform::OutputDebugString(HeardLine(FDict, FOtherDatagrams));
  // The callback owns its dictionary; ours stays with this object.
  auto dict = std::make_unique<TServerDict>(FDict);
  if (FProc) FProc(std::move(dict));
}

void TDiscoverThread::ReceiveBroadcasts() {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool readable = false;
    if (!FUDPRecvBroadcast->Select(&readable, nullptr, nullptr, kWaitMs) || !readable) return;
    std::array<char, kBufferSize> buffer{};
    sockaddr_in from{};
    const int32_t n = FUDPRecvBroadcast->RecvFrom(buffer.data(), buffer.size(), from);
    if (n < 0) throw platform::TUdpError("UDP receive gave a negative count");
    const std::string sender = platform::IPIntToStr(ntohl(from.sin_addr.s_addr));
    try {
      TakeAnnouncement(sender, std::string_view(buffer.data(), static_cast<size_t>(n)));
    } catch (...) {
      // A datagram that cannot be read is simply not counted as a box.
      ++FOtherDatagrams;
    }
    if (std::chrono::steady_clock::now() - start > kBurstLimit) return;
  }
}

bool ReadAnnouncement(std::string_view APayload, std::string& ANickName) {
  ANickName.clear();
  // The JSON reader takes UTF-8 only: bytes that are not valid UTF-8 give no value.
  const TJsonValue json = TJsonValue::Parse(platform::TrimControls(APayload));
  if (!json || json.GetText("appName") != kAppName) return false;
  ANickName = json.GetText("nickName");
  return true;
}

void TDiscoverThread::TakeAnnouncement(const std::string& ASender, std::string_view APayload) {
  std::string name;
  if (!ReadAnnouncement(APayload, name)) {
    ++FOtherDatagrams;
    return;
  }
  if (FDict.count(ASender) == 0) FDict.emplace(ASender, std::move(name));
}

}  // namespace oss
