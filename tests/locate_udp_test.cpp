// Locating the box: the start-up sequence (stored address, ARP table, discovery), selecting an
// address by hand, and starting and stopping discovery through the service; and what each step
// writes to the debug output, so that a user can see why no box was found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "Base64.h"
#include "DebugCapture.h"
#include "SimBox.h"
#include "SimBoxAnnounce.h"
#include "TestSupport.h"
#include "UdpSocket.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kBoxMac = "0A:1B:2C:3D:4E:5F";

// How many UDP sockets of this process are bound to port 7777, read from the kernel's tables
// without touching the port.
int OwnDiscoverySockets() {
  std::set<std::string> inodes;
  for (const TSocketRow& row : ReadSocketTable("/proc/net/udp"))
    if (row.Local.size() > 5 && row.Local.substr(row.Local.size() - 5) == ":1E61")
      inodes.insert(row.Inode);
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0 &&
        inodes.count(target.substr(8, target.size() - 9)) > 0)
      ++count;
  }
  return count;
}

// Records the calls of a discovery callback.
class TCallbackLog {
 public:
  TDiscoverNotifyProc Proc() {
    return [this](std::unique_ptr<TServerDict>) {
      std::lock_guard<std::mutex> guard(FLock);
      ++FCalls;
    };
  }
  int Calls() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls;
  }

 private:
  std::mutex FLock;
  int FCalls = 0;
};

class LocateTest : public ::testing::Test {
 protected:
  LocateTest()
      : FArpCommand("OSS_ARP_COMMAND",
                    "touch '" + Marker() + "'; cat '" + FArpDir.Path() + "/table' 2>/dev/null") {}

  std::string Marker() const { return FArpDir.Path() + "/arp-ran"; }
  bool ArpRan() const { return fs::exists(Marker()); }
  // One line of the ARP listing, as the system prints it.
  void ListInArp(const std::string& AIp, const std::string& AMac) {
    std::string mac = AMac;
    for (char& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteFile(FArpDir.Path() + "/table", AIp + " dev lo lladdr " + mac + " REACHABLE\n");
  }
  void StoreAddress(const std::string& AIp, const std::string& AMac = "") {
    std::vector<std::string> lines = {AIp, TOssConfig::ServerAddrOf(AIp)};
    if (!AMac.empty()) lines.push_back(AMac);
    Env.WriteServerInfo(lines);
  }
  // The IP that the stored-address file names (its first line).
  std::string StoredFileIp() const {
    const std::string content = Env.ReadServerInfoFile();
    return platform::Base64Decode(content.substr(0, content.find("\r\n")));
  }

  // Gives a discovery, had the start-up sequence begun one, time to hear the announcing box
  // (whose address it would then take over), and checks that none holds the port.
  static void ExpectNoDiscovery() {
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(OwnDiscoverySockets(), 0);
  }

  static TIntfRef<TCorvelSvc> NewService() {
    return TIntfRef<TCorvelSvc>::Adopt(TCorvelSvc::NewService());
  }

  TDebugCapture Debug;
  TLibraryEnv Env;

 private:
  TTempDir FArpDir;
  TScopedEnv FArpCommand;
};

TEST_F(LocateTest, StoredAddressThatAnswersIsUsedAsItStands) {
  TSimBox box(LoopbackIp(0));
  StoreAddress(box.Ip(), kBoxMac);
  Env.WriteRegistryIp("registry untouched");
  const std::string fileBefore = Env.ReadServerInfoFile();
  // A box announcing itself elsewhere: a discovery, had one run, would move the service there.
  TSimBox other(LoopbackIp(2));
  TSimAnnouncer announcer(other.Ip());
  announcer.StartFlood(TSimAnnouncer::BoxPayload("other"), 50ms);

  const auto start = TClock::now();
  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));
  EXPECT_LT(TClock::now() - start, 1s);
  EXPECT_EQ(svc->GetServerIp(), box.Ip());
  ExpectNoDiscovery();
  svc = {};  // waits for the start-up thread and any discovery
  EXPECT_EQ(Debug.Lines(),
            Lines{"Locate: stored address " + box.Ip() + ": answered on port 8091, in use"});

  EXPECT_FALSE(ArpRan());
  EXPECT_TRUE(box.RequestsTo("token/new").empty());
  EXPECT_EQ(Env.ReadServerInfoFile(), fileBefore);
  EXPECT_EQ(Env.ReadRegistryIp(), "registry untouched");
}

TEST_F(LocateTest, MovedBoxIsFoundThroughItsMacAndKeptWhenItHandsOutAToken) {
  TBlackhole gone(LoopbackIp(1), 8091);
  StoreAddress(LoopbackIp(1), kBoxMac);
  TSimBox box(LoopbackIp(0));
  ListInArp(box.Ip(), kBoxMac);
  TSimBox other(LoopbackIp(2));
  TSimAnnouncer announcer(other.Ip());
  announcer.StartFlood(TSimAnnouncer::BoxPayload("other"), 50ms);

  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return !box.RequestsTo("token/new").empty(); }));
  ExpectNoDiscovery();
  // Confirmed by the probe and by the token, which is asked for once.
  EXPECT_TRUE(svc->Config().Ready());
  EXPECT_EQ(svc->GetServerIp(), box.Ip());
  EXPECT_EQ(box.RequestsTo("token/new").size(), 1u);
  svc = {};

  EXPECT_TRUE(ArpRan());
  // No discovery came after: the address found through the ARP table stays stored.
  EXPECT_EQ(StoredFileIp(), box.Ip());
  EXPECT_EQ(Env.ReadRegistryIp(), box.Ip());
}

TEST_F(LocateTest, MovedBoxWithoutTokenIsStoredButNotReadyAndDiscoveryFollows) {
  TBlackhole gone(LoopbackIp(1), 8091);
  StoreAddress(LoopbackIp(1), kBoxMac);
  TSimBox box(LoopbackIp(0));
  box.SetToken("");
  ListInArp(box.Ip(), kBoxMac);
  TSimBox other(LoopbackIp(2));
  TSimAnnouncer announcer(other.Ip());
  announcer.StartFlood(TSimAnnouncer::BoxPayload("other"), 50ms);

  auto svc = NewService();
  // The ARP step has stored the address it found and taken `Ready` back for want of a token.
  ASSERT_TRUE(WaitUntil([&] {
    return !box.RequestsTo("token/new").empty() && Env.ReadRegistryIp() == box.Ip() &&
           !svc->Config().Ready();
  }));
  EXPECT_EQ(StoredFileIp(), box.Ip());
  // Then discovery hears the other box and confirms it by the TCP probe alone.
  ASSERT_TRUE(
      WaitUntil([&] { return svc->Config().Ready() && svc->GetServerIp() == other.Ip(); }, 20s))
      << "address held: " << svc->GetServerIp() << ", ready: " << svc->Config().Ready()
      << ", discovery sockets: " << OwnDiscoverySockets();
  EXPECT_TRUE(other.RequestsTo("token/new").empty());
  EXPECT_TRUE(ArpRan());

  // Each step said what it tried and what came of it.
  const std::string inUse = "Discovery: " + other.Ip() + ": answered on port 8091, in use";
  ASSERT_EQ(Debug.WaitFor([&](const std::string& ALine) { return ALine == inUse; }), inUse);
  const Lines lines = Debug.Lines();
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Locate: stored address " + LoopbackIp(1) +
                          ": no answer on port 8091 within 100 ms");
  EXPECT_EQ(lines[1], "Locate: ARP table: " + std::string(kBoxMac) + " listed at " + box.Ip());
  // The box's own answer, which held no token.
  EXPECT_THAT(lines[2], StartsWith("Token probe of " + box.Ip() + ": no token in status 200: {"));
  EXPECT_EQ(lines[3],
            "Select " + box.Ip() + ": answered on port 8091 but gave no token; stored, not in use");
  EXPECT_EQ(lines[4], "Locate: listening for boxes on UDP port 7777");
  EXPECT_THAT(lines[5], StartsWith("Discovery: heard "));
  EXPECT_THAT(lines[5], HasSubstr(" on UDP port 7777: "));
  EXPECT_THAT(lines[5], HasSubstr(other.Ip() + " \"other\""));
  EXPECT_EQ(lines[6], inUse);
}

TEST_F(LocateTest, StartUpThatCannotListenForBoxesSaysWhy) {
  platform::TUDPClient holder;
  holder.Bind("0.0.0.0", 7777);
  auto svc = NewService();
  const std::string why = "Locate: cannot listen for boxes on UDP port 7777: ";
  ASSERT_THAT(Debug.WaitForPrefix(why), StartsWith(why));
  svc = {};
  const Lines lines = Debug.Lines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"Locate: no stored address",
                   "Locate: ARP table: no stored hardware address to look for",
                   "Locate: listening for boxes on UDP port 7777"}));
  // The reason follows the port.
  EXPECT_GT(lines[3].size(), why.size());
}

TEST_F(LocateTest, NoStoredAddressStillRunsTheArpCommandAndThenDiscovers) {
  TSimBox other(LoopbackIp(2));
  TSimAnnouncer announcer(other.Ip());
  announcer.StartFlood(TSimAnnouncer::BoxPayload("other"), 50ms);

  auto svc = NewService();
  EXPECT_EQ(svc->GetServerIp(), "");
  // Discovery hears the box; its address is confirmed and then stored.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return svc->Config().Ready() && svc->GetServerIp() == other.Ip() &&
               Env.ReadRegistryIp() == other.Ip();
      },
      20s));
  EXPECT_TRUE(ArpRan());
  EXPECT_EQ(StoredFileIp(), other.Ip());
  const Lines lines = Debug.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"Locate: no stored address",
                   "Locate: ARP table: no stored hardware address to look for",
                   "Locate: listening for boxes on UDP port 7777"}));
}

// One selection in a row of them, on a service that starts with its stored box in use.
struct TSelectCase {
  const char* What;
  int IpIndex;       // LoopbackIp index, or -1 for `Text`
  const char* Text;  // used when IpIndex is -1
  bool Result;
  int IpAfter;  // LoopbackIp index of the address held afterwards
  bool ReadyAfter;
  std::string Line;  // the debug line of the outcome; "@" stands for the address
};

TEST_F(LocateTest, SelectServerIpOutcomes) {
  TSimBox box(LoopbackIp(0));
  TBlackhole silent(LoopbackIp(1), 8091);
  TSimBox tokenless(LoopbackIp(2));
  tokenless.SetToken("");
  StoreAddress(box.Ip());

  const TSelectCase cases[] = {
      {"not IPv4 text keeps the former box", -1, "127.0.0", false, 0, true,
       "Select \"127.0.0\": not an IPv4 address"},
      {"nothing answering keeps the former box", 1, "", false, 0, true,
       "Select @: no answer on port 8091 within 100 ms"},
      {"an empty text keeps the former box", -1, "", false, 0, true,
       "Select \"\": not an IPv4 address"},
      {"no token: stored, not ready", 2, "", false, 2, false,
       "Select @: answered on port 8091 but gave no token; stored, not in use"},
      {"a box with a token", 0, "", true, 0, true,
       "Select @: answered on port 8091 and gave a token, in use"},
  };
  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string ip = c.IpIndex >= 0 ? LoopbackIp(c.IpIndex) : c.Text;
    Debug.Clear();
    EXPECT_EQ(svc->SelectServerIp(ip), c.Result);
    EXPECT_EQ(svc->GetServerIp(), LoopbackIp(c.IpAfter));
    EXPECT_EQ(svc->Config().Ready(), c.ReadyAfter);
    EXPECT_EQ(StoredFileIp(), LoopbackIp(c.IpAfter));
    std::string line = c.Line;
    if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, ip);
    const Lines lines = Debug.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), line);
    // A box without a token: its answer stands in the line before.
    if (c.IpIndex == 2) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_THAT(lines[0], StartsWith("Token probe of " + ip + ": no token in status 200: {"));
    } else {
      EXPECT_EQ(lines.size(), 1u);
    }
  }
  EXPECT_EQ(tokenless.RequestsTo("token/new").size(), 1u);
}

TEST_F(LocateTest, SelectServerIpEndsARunningStartUpDiscoveryFirst) {
  TSimBox box(LoopbackIp(0));
  TSimBox other(LoopbackIp(2));
  TSimAnnouncer announcer(other.Ip());
  announcer.StartFlood(TSimAnnouncer::BoxPayload("other"), 20ms);

  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([] { return OwnDiscoverySockets() == 1; }));
  // Let a listening cycle or two hear the other box.
  std::this_thread::sleep_for(300ms);
  const auto start = TClock::now();
  EXPECT_TRUE(svc->SelectServerIp(box.Ip()));
  // The discovery ended within its current cycle rather than running its six seconds.
  EXPECT_LT(TClock::now() - start, 4s);
  EXPECT_EQ(OwnDiscoverySockets(), 0);
  // Its callback came first (and may have moved to the other box); the selection came last.
  EXPECT_EQ(svc->GetServerIp(), box.Ip());
  EXPECT_TRUE(svc->Config().Ready());
  EXPECT_EQ(StoredFileIp(), box.Ip());
}

TEST_F(LocateTest, StartDiscoverTwiceEndsTheFirstAndKeepsOneRunning) {
  TSimBox box(LoopbackIp(0));
  StoreAddress(box.Ip());
  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));

  TCallbackLog first, second;
  svc->StartDiscover(first.Proc());
  EXPECT_EQ(OwnDiscoverySockets(), 1);
  svc->StartDiscover(second.Proc());
  EXPECT_EQ(first.Calls(), 1);
  EXPECT_EQ(second.Calls(), 0);
  EXPECT_EQ(OwnDiscoverySockets(), 1);
  // A host's callback takes the place of the settings: nothing is applied by it.
  EXPECT_EQ(svc->GetServerIp(), box.Ip());

  // Releasing the service ends the running discovery; its callback comes before that returns.
  const auto start = TClock::now();
  svc = {};
  EXPECT_LT(TClock::now() - start, 3s);
  EXPECT_EQ(second.Calls(), 1);
  EXPECT_EQ(first.Calls(), 1);
  EXPECT_EQ(OwnDiscoverySockets(), 0);
}

TEST_F(LocateTest, StartDiscoverPassesOnATakenPort) {
  TSimBox box(LoopbackIp(0));
  StoreAddress(box.Ip());
  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));

  TCallbackLog log;
  {
    platform::TUDPClient holder;
    holder.Bind("0.0.0.0", 7777);
    EXPECT_THROW(svc->StartDiscover(log.Proc()), platform::TUdpError);
  }
  // Nothing was left behind: a new discovery binds the port and reports once.
  svc->StartDiscover(log.Proc());
  EXPECT_EQ(OwnDiscoverySockets(), 1);
  svc = {};
  EXPECT_EQ(log.Calls(), 1);
}

}  // namespace
}  // namespace oss::test
