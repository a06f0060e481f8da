// The discovery listener: which announcements count, what the callback receives, how a run
// ends, and who holds UDP port 7777.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "DebugCapture.h"
#include "DiscoverThread.h"
#include "SimBoxAnnounce.h"
#include "TestSupport.h"
#include "UdpSocket.h"

namespace oss {
namespace {

using namespace std::chrono_literals;
using test::LoopbackIp;
using test::TSimAnnouncer;
using TClock = std::chrono::steady_clock;

// Records what the discovery callback was handed, and where.
class TCollector {
 public:
  explicit TCollector(std::chrono::milliseconds ADelay = 0ms) : FDelay(ADelay) {}

  TDiscoverNotifyProc Proc() {
    return [this](std::unique_ptr<TServerDict> ADict) {
      std::this_thread::sleep_for(FDelay);
      std::lock_guard<std::mutex> guard(FLock);
      ++FCalls;
      FCalledOn = std::this_thread::get_id();
      FDict = std::move(ADict);
    };
  }
  int Calls() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls;
  }
  std::thread::id CalledOn() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalledOn;
  }
  std::unique_ptr<TServerDict> TakeDict() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::move(FDict);
  }

 private:
  std::chrono::milliseconds FDelay;
  std::mutex FLock;
  int FCalls = 0;
  std::thread::id FCalledOn;
  std::unique_ptr<TServerDict> FDict;
};

// The entries from this process's own loopback addresses: other test runs on the machine may
// announce boxes of their own while this one listens.
TServerDict OwnEntries(const TServerDict& ADict) {
  TServerDict own;
  for (int i = 0; i < 4; ++i)
    if (auto it = ADict.find(LoopbackIp(i)); it != ADict.end()) own.insert(*it);
  return own;
}

TEST(DiscoverThread, QuietNetworkReportsAnEmptyDictionaryAfterTheFullRun) {
  TCollector collector;
  const auto start = TClock::now();
  auto thread = std::make_unique<TDiscoverThread>(collector.Proc());
  thread->WaitFor();
  // 55 cycles, each with a pause of 100 ms.
  EXPECT_GE(TClock::now() - start, 5500ms);
  EXPECT_EQ(collector.Calls(), 1);
  EXPECT_NE(collector.CalledOn(), std::this_thread::get_id());
  const auto dict = collector.TakeDict();
  ASSERT_TRUE(dict);
  EXPECT_TRUE(OwnEntries(*dict).empty());
}

// What one sender announces during a run, and the entry it should leave.
struct TSenderCase {
  const char* What;
  std::vector<std::string> Payloads;
  std::optional<std::string> Expected;
};

std::vector<TSenderCase> SenderCases() {
  using namespace std::string_literals;
  return {
      {"nothing that counts",
       {R"({"appName":"Corvel","nickName":"upper"})", R"({"appName":"corvel ","nickName":"b"})",
        R"({"appName":" corvel","nickName":"c"})", R"({"appName":"CORVEL"})", "not json",
        R"(["corvel"])", R"(["appName","corvel"])", R"({"nickName":"no app"})",
        R"({"appName":"corvel","nickName":"cut")", R"({"appName":"corvel"} trailing)",
        // Only the first 1024 bytes are read: the rest of the JSON text is lost.
        TSimAnnouncer::BoxPayload(std::string(1100, 'x')),
        "{\"appName\":\"corvel\",\"nickName\":\"\xff\xfe\"}",
        "{\"appName\":\"corvel\",\"nickName\":\"\xed\xa0\x80\"}"},
       std::nullopt},
      {"first counting name, after ignored datagrams",
       {"garbage", "[1,2]", R"({"appName":"Corvel","nickName":"wrong case"})",
        "\r\n\t  {\"appName\":\"corvel\",\n \"nickName\":\"Cutter One\"}\r\n  ",
        TSimAnnouncer::BoxPayload("renamed"), TSimAnnouncer::BoxPayload("renamed again")},
       "Cutter One"},
      {"no nickName", {R"({"appName":"corvel","serial":42})"}, ""},
      {"control characters around, UTF-8 name",
       {"\x01\x02{\"appName\":\"corvel\",\"nickName\":\"Schneidbox \xc3\x9c\"}\x00\x00"s,
        TSimAnnouncer::BoxPayload("later")},
       "Schneidbox \xc3\x9c"},
  };
}

TEST(DiscoverThread, CountsOnlyExactAnnouncementsAndKeepsEachSendersFirstName) {
  const std::vector<TSenderCase> cases = SenderCases();
  test::TDebugCapture debug;
  TCollector collector;
  auto thread = std::make_unique<TDiscoverThread>(collector.Proc());
  TServerDict expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    TSimAnnouncer box(LoopbackIp(static_cast<int>(i)));
    for (const std::string& payload : cases[i].Payloads) box.Send(payload);
    if (cases[i].Expected) expected[box.Ip()] = *cases[i].Expected;
  }
  thread->WaitFor();
  ASSERT_EQ(collector.Calls(), 1);
  auto dict = collector.TakeDict();
  ASSERT_TRUE(dict);
  // The callback's dictionary is its own: it outlives the thread object.
  thread.reset();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].What);
    const auto it = dict->find(LoopbackIp(static_cast<int>(i)));
    if (cases[i].Expected) {
      ASSERT_NE(it, dict->end());
      EXPECT_EQ(it->second, *cases[i].Expected);
    } else {
      EXPECT_EQ(it, dict->end());
    }
  }
  EXPECT_EQ(OwnEntries(*dict), expected);

  // The run's one debug line names every box heard and counts the datagrams that were none
  // (other test runs may add boxes and datagrams of their own).
  const std::vector<std::string> lines = debug.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Discovery: heard "));
  for (const auto& [ip, name] : expected)
    EXPECT_THAT(lines[0], ::testing::HasSubstr(" " + ip + " \"" + name + "\""));
  const std::string tail = " datagrams that were no box's announcement";
  ASSERT_EQ(lines[0].rfind(tail), lines[0].size() - tail.size()) << lines[0];
  const size_t count = lines[0].rfind("; ") + 2;
  // 13 from the sender of nothing that counts, 3 before the first counting name.
  EXPECT_GE(std::stoi(lines[0].substr(count)), 16) << lines[0];
}

TEST(DiscoverThread, TerminateRightAfterCreationCallsBackOnceBeforeWaitForReturns) {
  TCollector collector(300ms);
  auto thread = std::make_unique<TDiscoverThread>(collector.Proc());
  const auto stop = TClock::now();
  thread->Terminate();
  thread->WaitFor();
  // WaitFor returned only after the slow callback had finished.
  EXPECT_EQ(collector.Calls(), 1);
  // A stop is honoured within about 1.1 s, plus the callback's own time.
  EXPECT_LT(TClock::now() - stop, 3s);
  const auto dict = collector.TakeDict();
  ASSERT_TRUE(dict);
  EXPECT_TRUE(OwnEntries(*dict).empty());
  thread.reset();
  EXPECT_EQ(collector.Calls(), 1);
}

TEST(DiscoverThread, WithoutCallbackTheRunJustEnds) {
  auto thread = std::make_unique<TDiscoverThread>(TDiscoverNotifyProc());
  thread->Terminate();
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
}

TEST(DiscoverThread, ConstantStreamStillLetsAStopThrough) {
  TSimAnnouncer box(LoopbackIp(0));
  TCollector collector;
  auto thread = std::make_unique<TDiscoverThread>(collector.Proc());
  box.StartFlood(TSimAnnouncer::BoxPayload("streamer"), 2ms);
  // Let the listener get well into a burst that the stream keeps alive.
  std::this_thread::sleep_for(1500ms);
  const auto stop = TClock::now();
  thread->Terminate();
  auto waited = std::async(std::launch::async, [&thread] { thread->WaitFor(); });
  // Bursts are cut after 1000 ms, so the stop comes through while the stream goes on.
  const bool stopped = waited.wait_for(10s) == std::future_status::ready;
  const auto took = TClock::now() - stop;
  box.StopFlood();
  waited.wait();
  ASSERT_TRUE(stopped);
  EXPECT_LT(took, 4s);
  const auto dict = collector.TakeDict();
  ASSERT_TRUE(dict);
  EXPECT_EQ(OwnEntries(*dict), (TServerDict{{box.Ip(), "streamer"}}));
}

TEST(DiscoverThread, HoldsThePortUntilFreedAndFailsWhenItIsTaken) {
  TCollector collector;
  auto thread = std::make_unique<TDiscoverThread>(collector.Proc());
  thread->Terminate();
  thread->WaitFor();
  ASSERT_EQ(collector.Calls(), 1);
  {
    // Ended but not freed: the port is still bound.
    platform::TUDPClient second;
    EXPECT_THROW(second.Bind("0.0.0.0", 7777), platform::TUdpError);
  }
  thread.reset();

  platform::TUDPClient holder;
  ASSERT_NO_THROW(holder.Bind("0.0.0.0", 7777));
  TCollector refused;
  EXPECT_THROW(TDiscoverThread{refused.Proc()}, platform::TUdpError);
  EXPECT_EQ(refused.Calls(), 0);
}

TEST(UdpClient, BindRaisesOnBadAddressText) {
  for (const char* text : {"", "0.0.0", "localhost", "256.0.0.1"}) {
    SCOPED_TRACE(text);
    platform::TUDPClient socket;
    EXPECT_THROW(socket.Bind(text, 7777), platform::TUdpError);
  }
}

TEST(UdpClient, ReceivesWithSenderAddressAndTruncatesAt1024Bytes) {
  platform::TUDPClient socket;
  socket.Bind("0.0.0.0", 7777);
  TSimAnnouncer box(LoopbackIp(1));
  const std::string big(1500, 'z');
  box.Send(big);
  // Skip what other test runs on the machine may be announcing meanwhile.
  for (int i = 0; i < 100; ++i) {
    bool readable = false;
    ASSERT_TRUE(socket.Select(&readable, nullptr, nullptr, 5000));
    ASSERT_TRUE(readable);
    std::array<char, 1024> buffer{};
    sockaddr_in from{};
    const int32_t n = socket.RecvFrom(buffer.data(), buffer.size(), from);
    if (platform::IPIntToStr(ntohl(from.sin_addr.s_addr)) != box.Ip()) continue;
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), big.substr(0, 1024));
    return;
  }
  FAIL() << "the datagram did not come";
}

TEST(UdpClient, SelectWaitsAtMostItsLimitOnAQuietPort) {
  platform::TUDPClient socket;
  socket.Bind(LoopbackIp(2), 7777);
  bool readable = true;
  EXPECT_FALSE(socket.Select(&readable, nullptr, nullptr, 10));
  EXPECT_FALSE(readable);
}

}  // namespace
}  // namespace oss
