#include "DiscoverThread.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <thread>

#include "JsonValue.h"
#include "Text.h"

namespace oss {

namespace {

constexpr uint16_t kDiscoverPort = 7777;
constexpr int kCycles = 55;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr int32_t kWaitMs = 10;
constexpr auto kBurstLimit = std::chrono::milliseconds(1000);
constexpr size_t kBufferSize = 1024;
constexpr const char* kAppName = "corvel";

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
    } catch (...) {
      // A failed receive ends the listening; what was heard so far is still reported.
      break;
    }
    std::this_thread::sleep_for(kPause);
  }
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
      // A datagram that cannot be read is simply not counted.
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
  if (!ReadAnnouncement(APayload, name)) return;
  if (FDict.count(ASender) == 0) FDict.emplace(ASender, std::move(name));
}

}  // namespace oss
