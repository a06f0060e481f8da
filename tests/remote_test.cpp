// The remote-control channel against the simulated box and a WebSocket peer on an address of
// its own: where the handshake goes, what reaches the debug output, how the connection ends,
// and the bounds on every wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DebugOutput.h"
#include "Registry.h"
#include "SimBox.h"
#include "SimRcServer.h"
#include "TestSupport.h"
#include "WsService.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Collects the library's debug lines for the object's life.
class TDebugLines {
 public:
  TDebugLines() {
    platform::SetDebugSink([this](std::string_view ALine) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.emplace_back(ALine);
      }
      FChanged.notify_all();
    });
  }
  ~TDebugLines() { platform::SetDebugSink({}); }
  TDebugLines(const TDebugLines&) = delete;
  TDebugLines& operator=(const TDebugLines&) = delete;

  Lines All() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  // Forgets the lines so far (those of locating the box).
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
  }
  // Waits until `ALine` has been written, for at most 5 s.
  bool WaitFor(const std::string& ALine) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string& line : FLines)
        if (line == ALine) return true;
      return false;
    });
  }

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  Lines FLines;
};

// A located service; the remote-control host is the peer's address, not the box's.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, BoxIp);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
    Debug.Clear();
  }

  size_t TokenRequests() const { return Box.RequestsTo("token/rcToken").size(); }

  TDebugLines Debug;
  TLibraryEnv Env;  // points the remote-control host at LoopbackIp(3)
  const std::string BoxIp = LoopbackIp();
  TSimBox Box{BoxIp};
  TSimRcServer Peer{LoopbackIp(3)};
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(RemoteTest, WithoutLocatedBoxNothingIsAskedOrOpened) {
  Svc->Config().SetReady(false);
  EXPECT_FALSE(Svc->StartRemoteControl());
  EXPECT_EQ(TokenRequests(), 0u);
  EXPECT_EQ(Peer.Accepted(), 0u);
  // The channel object made by that start has nothing to stop.
  EXPECT_FALSE(Svc->StopRemoteControl());
  EXPECT_EQ(Debug.All(), Lines{});
}

TEST_F(RemoteTest, HandshakeGoesToTheRemoteControlHostWithTheTokenAsPath) {
  Box.SetRcToken("abc");
  ASSERT_TRUE(Svc->StartRemoteControl());
  EXPECT_EQ(TokenRequests(), 1u);
  const auto handshakes = Peer.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].Target, "/rc/abc");
  EXPECT_EQ(handshakes[0].Header("Host"), Peer.Ip() + ":8091");
  EXPECT_EQ(handshakes[0].Header("Upgrade"), "websocket");
  EXPECT_EQ(handshakes[0].Header("Sec-WebSocket-Version"), "13");
  EXPECT_FALSE(handshakes[0].HasHeader("Sec-WebSocket-Protocol"));
  EXPECT_FALSE(handshakes[0].HasHeader("Sec-WebSocket-Extensions"));
  // Nothing of the channel went to the box's own address.
  EXPECT_TRUE(Box.RequestsTo("rc/abc").empty());
  EXPECT_TRUE(Peer.WaitForOpen(1));
  EXPECT_EQ(Debug.All(), Lines{"Connected!"});
}

TEST_F(RemoteTest, SecondStartWhileOpenAsksATokenAndKeepsTheConnection) {
  Box.SetRcToken("abc");
  ASSERT_TRUE(Svc->StartRemoteControl());
  Box.SetRcToken("def");
  EXPECT_TRUE(Svc->StartRemoteControl());
  EXPECT_EQ(TokenRequests(), 2u);
  EXPECT_EQ(Peer.Accepted(), 1u);
  EXPECT_TRUE(Peer.WaitForOpen(1));
  EXPECT_EQ(Debug.All(), Lines{"Connected!"});
}

TEST_F(RemoteTest, StopClosesWithCode1000AndDoesNothingWithoutAConnection) {
  EXPECT_FALSE(Svc->StopRemoteControl());  // before any start
  Box.SetRcToken("abc");
  ASSERT_TRUE(Svc->StartRemoteControl());
  EXPECT_TRUE(Svc->StopRemoteControl());
  EXPECT_EQ(Debug.All(), (Lines{"Connected!", "Disconnected: 1000"}));
  ASSERT_TRUE(Peer.WaitForCloses(1));
  EXPECT_EQ(Peer.ClosesReceived(), std::vector<int>{1000});
  EXPECT_TRUE(Peer.WaitForOpen(0));
  EXPECT_FALSE(Svc->StopRemoteControl());  // a second stop
  EXPECT_EQ(Debug.All().size(), 2u);
}

TEST_F(RemoteTest, StartAfterStopOpensANewConnectionOnTheNewPath) {
  Box.SetRcToken("abc");
  ASSERT_TRUE(Svc->StartRemoteControl());
  ASSERT_TRUE(Svc->StopRemoteControl());
  Box.SetRcToken("def");
  ASSERT_TRUE(Svc->StartRemoteControl());
  const auto handshakes = Peer.Handshakes();
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0].Target, "/rc/abc");
  EXPECT_EQ(handshakes[1].Target, "/rc/def");
  EXPECT_TRUE(Peer.WaitForOpen(1));
  EXPECT_EQ(Debug.All(), (Lines{"Connected!", "Disconnected: 1000", "Connected!"}));
}

TEST_F(RemoteTest, TextMessagesAreWrittenWholeAndBinaryOnesNot) {
  ASSERT_TRUE(Svc->StartRemoteControl());
  ASSERT_TRUE(Peer.WaitForOpened(1));
  // Longer than one frame of the peer: the message arrives in fragments.
  const std::string large(200000, 'x');
  const std::string texts[] = {"h\xC3\xA9llo", " blanks\taround ", "", large};
  Peer.SendText(texts[0]);
  Peer.SendBinary(std::string("\0\x01 binary", 9));
  for (size_t i = 1; i < std::size(texts); ++i) Peer.SendText(texts[i]);
  Peer.SendBinary("last binary");
  Peer.SendText("end");
  ASSERT_TRUE(Debug.WaitFor("end"));
  Lines expected{"Connected!"};
  expected.insert(expected.end(), std::begin(texts), std::end(texts));
  expected.push_back("end");
  EXPECT_EQ(Debug.All(), expected);
}

// However the peer ends the connection, the line names the close code the client saw.
TEST_F(RemoteTest, PeersEndIsWrittenWithItsCloseCode) {
  struct TCase {
    const char* Name;
    std::function<void(TSimRcServer&)> End;
    std::string Line;
  };
  const TCase cases[] = {
      {"close 4001", [](TSimRcServer& p) { p.Close(4001); }, "Disconnected: 4001"},
      {"close without a code", [](TSimRcServer& p) { p.Close(0); }, "Disconnected: 1005"},
      {"dropped connection", [](TSimRcServer& p) { p.Drop(); }, "Disconnected: 1006"},
  };
  size_t opened = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = Debug.All().size();
    ASSERT_TRUE(Svc->StartRemoteControl());
    ASSERT_TRUE(Peer.WaitForOpened(++opened));
    c.End(Peer);
    ASSERT_TRUE(Debug.WaitFor(c.Line));
    const Lines lines = Debug.All();
    EXPECT_EQ(Lines(lines.begin() + static_cast<long>(before), lines.end()),
              (Lines{"Connected!", c.Line}));
    // Nothing is retried, and a stop finds nothing to close.
    EXPECT_FALSE(Svc->StopRemoteControl());
    EXPECT_EQ(Debug.All().size(), before + 2);
  }
  EXPECT_EQ(Peer.Accepted(), std::size(cases));
}

TEST_F(RemoteTest, NothingListeningGivesFalseQuietlyAndALaterStartTriesAgain) {
  const std::string quiet = LoopbackIp(2);
  TScopedEnv host("OSS_REMOTE_CONTROL_IP", quiet);
  EXPECT_FALSE(Svc->StartRemoteControl());
  EXPECT_FALSE(Svc->StopRemoteControl());
  EXPECT_EQ(Debug.All(), Lines{});
  TSimRcServer late(quiet);
  EXPECT_TRUE(Svc->StartRemoteControl());
  EXPECT_EQ(late.Accepted(), 1u);
  EXPECT_EQ(TokenRequests(), 2u);
  EXPECT_EQ(Debug.All(), Lines{"Connected!"});
}

TEST_F(RemoteTest, StopReturnsWithinItsBoundWhenThePeerNeverAnswersTheClose) {
  Peer.SetAnswerClose(false);
  ASSERT_TRUE(Svc->StartRemoteControl());
  const auto start = Clock::now();
  EXPECT_TRUE(Svc->StopRemoteControl());
  // The bound is 5 s; the margin is generous.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Debug.All(), (Lines{"Connected!", "Disconnected: 1006"}));
}

// Releasing the service ends an open channel, whether or not the peer answers the close.
TEST_F(RemoteTest, ReleasingTheServiceEndsTheConnection) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "peer answers" : "peer never answers");
    Peer.SetAnswerClose(answers);
    auto svc = NewServiceAt(Env, BoxIp);
    ASSERT_TRUE(svc);
    const size_t before = Debug.All().size();
    ASSERT_TRUE(svc->StartRemoteControl());
    const auto start = Clock::now();
    svc.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    const Lines lines = Debug.All();
    EXPECT_EQ(Lines(lines.begin() + static_cast<long>(before), lines.end()),
              (Lines{"Connected!", answers ? "Disconnected: 1000" : "Disconnected: 1006"}));
  }
  ASSERT_TRUE(Peer.WaitForCloses(1));
  EXPECT_EQ(Peer.ClosesReceived(), std::vector<int>{1000});
}

// Tokens that would change the request line, and no token at all: nothing is sent.
TEST_F(RemoteTest, TokensThatCannotStandInTheRequestLineOpenNothing) {
  const std::string tokens[] = {
      "", "abc\r\nX-Injected: 1", "abc\n", "a b", "a\tb", std::string("a\0b", 3), "a\x7F",
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(testing::PrintToString(token));
    Box.SetRcToken(token);
    EXPECT_FALSE(Svc->StartRemoteControl());
  }
  EXPECT_EQ(TokenRequests(), std::size(tokens));
  EXPECT_EQ(Peer.Accepted(), 0u);
  EXPECT_EQ(Debug.All(), Lines{});
  // The channel still opens with a token that can.
  Box.SetRcToken("abc-123_~%41");
  EXPECT_TRUE(Svc->StartRemoteControl());
  ASSERT_EQ(Peer.Handshakes().size(), 1u);
  EXPECT_EQ(Peer.Handshakes()[0].Target, "/rc/abc-123_~%41");
}

TEST_F(RemoteTest, StartsAndStopsFromSeveralThreadsLeaveOneChannel) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 5; ++i) {
        Svc->StartRemoteControl();
        Svc->StopRemoteControl();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(Peer.WaitForOpen(0));
  EXPECT_TRUE(Svc->StartRemoteControl());
  EXPECT_TRUE(Peer.WaitForOpen(1));
}

// Connects that hang and handshakes that are never answered end within the 10 s bound.
class RemoteBoundTest : public ::testing::TestWithParam<bool> {
 protected:
  TDebugLines Debug;
  TLibraryEnv Env;
  const std::string BoxIp = LoopbackIp();
  TSimBox Box{BoxIp};
};

TEST_P(RemoteBoundTest, StartGivesUpWithinItsBound) {
  const std::string host = LoopbackIp(2);
  TScopedEnv rcHost("OSS_REMOTE_CONTROL_IP", host);
  std::unique_ptr<TBlackhole> blackhole;
  std::unique_ptr<TTcpListener> listener;
  if (GetParam())
    blackhole = std::make_unique<TBlackhole>(host, kSimRcPort);
  else
    listener = std::make_unique<TTcpListener>(host, kSimRcPort);
  auto svc = NewServiceAt(Env, BoxIp);
  ASSERT_TRUE(svc);
  Debug.Clear();
  const auto start = Clock::now();
  EXPECT_FALSE(svc->StartRemoteControl());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(svc->StopRemoteControl());
  EXPECT_EQ(Debug.All(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(HangingPeers, RemoteBoundTest, ::testing::Bool(), [](const auto& AInfo) {
  return AInfo.param ? "ConnectNeverAnswered" : "HandshakeNeverAnswered";
});

// The channel object on its own: what its results say and what its host setting accepts.
TEST(RcService, ResultsSayWhetherTheChannelIsOpen) {
  TLibraryEnv env;
  TSimRcServer peer(LoopbackIp(3));
  TRcService channel("10.1.2.3", 8091);
  EXPECT_EQ(channel.Host(), "10.1.2.3");
  EXPECT_FALSE(channel.Status());
  EXPECT_FALSE(channel.StopService());
  EXPECT_TRUE(channel.StartService("one"));
  EXPECT_TRUE(channel.Status());
  EXPECT_TRUE(channel.StartService("two"));  // already open: kept
  EXPECT_EQ(channel.Token(), "one");
  EXPECT_TRUE(channel.StopService());
  EXPECT_FALSE(channel.Status());
  EXPECT_FALSE(channel.StopService());
}

TEST(RcService, HostsThatAreNotIpv4TextOpenNothing) {
  TLibraryEnv env;
  for (const char* host : {"rc.example", "127.0.0", "127.0.0.1.2", "127.0.0.256", "127.0..1"}) {
    SCOPED_TRACE(host);
    TScopedEnv rcHost("OSS_REMOTE_CONTROL_IP", host);
    TRcService channel("", 8091);
    EXPECT_FALSE(channel.StartService("abc"));
  }
}

// The remote-control host: the environment first, then the user setting, then the default.
TEST(RcService, HostSettingOrder) {
  struct TCase {
    const char* Env;
    const char* Stored;  // null: no user setting
    const char* Expected;
  };
  const TCase cases[] = {
      {"", nullptr, "192.168.1.100"},        {"", "", "192.168.1.100"},
      {"", " 10.0.0.7\n", "10.0.0.7"},       {"127.0.0.9", "10.0.0.7", "127.0.0.9"},
      {" 127.0.0.9 ", nullptr, "127.0.0.9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Env) + " / " + (c.Stored ? c.Stored : "(none)"));
    TLibraryEnv env;
    TScopedEnv rcHost("OSS_REMOTE_CONTROL_IP", c.Env);
    if (c.Stored)
      platform::WriteRegistryText("\\Software\\Quillane\\Tools\\Relaymon\\", "RemoteControlIP",
                                  c.Stored);
    EXPECT_EQ(TOssConfig::RemoteControlIp(), c.Expected);
    EXPECT_EQ(TRcService::GetHost(), c.Expected);
  }
}

// A user setting that points the channel somewhere is used on the next start.
TEST(RcService, UserSettingChoosesTheHost) {
  TLibraryEnv env;
  TScopedEnv rcHost("OSS_REMOTE_CONTROL_IP", "");
  TSimRcServer peer(LoopbackIp(2));
  platform::WriteRegistryText("\\Software\\Quillane\\Tools\\Relaymon\\", "RemoteControlIP",
                              LoopbackIp(2) + "\n");
  TRcService channel("", 8091);
  EXPECT_TRUE(channel.StartService("abc"));
  EXPECT_EQ(peer.Accepted(), 1u);
}

}  // namespace
}  // namespace oss::test
