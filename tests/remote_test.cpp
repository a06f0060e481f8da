// The remote-control channel against the simulated box and a WebSocket peer on an address of
// its own: where the handshake goes, what reaches the debug output, how the connection ends,
// and the bounds on every wait.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DebugCapture.h"
#include "FileDescriptor.h"
#include "Process.h"
#include "Registry.h"
#include "SimBox.h"
#include "SimRcServer.h"
#include "TestSupport.h"
#include "WsService.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

// What descriptor `AFd` of this process stands for ("socket:[123]").
std::string FdTarget(int AFd) {
  char target[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(AFd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The inode of this process's TCP connection to `AIp`:`APort`; empty text when there is none.
std::string SocketInodeTo(const std::string& AIp, uint16_t APort) {
  const std::string remote = SocketTableAddress(AIp, APort);
  for (const TSocketRow& row : ReadSocketTable("/proc/self/net/tcp"))
    if (row.Remote == remote && row.State == "01") return row.Inode;  // 01: established
  return {};
}

// The line that says why a start opened nothing.
std::string CannotOpen(const std::string& AIp, const std::string& AReason) {
  return "Remote control: cannot open ws://" + AIp + ":8091/rc/...: " + AReason;
}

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
  // Starts the channel and waits for the peer to see the new connection open.
  bool StartNew() { return Svc->StartRemoteControl() && Peer.WaitForOpened(++FOpened); }

  TDebugCapture Debug;
  TLibraryEnv Env;  // points the remote-control host at LoopbackIp(3)
  const std::string BoxIp = LoopbackIp();
  TSimBox Box{BoxIp};
  TSimRcServer Peer{LoopbackIp(3)};
  TIntfRef<TCorvelSvc> Svc;
  size_t FOpened = 0;  // connections the peer has seen open
};

TEST_F(RemoteTest, WithoutLocatedBoxNothingIsAskedOrOpened) {
  Svc->Config().SetReady(false);
  EXPECT_FALSE(Svc->StartRemoteControl());
  EXPECT_EQ(TokenRequests(), 0u);
  EXPECT_EQ(Peer.Accepted(), 0u);
  // The channel object made by that start has nothing to stop.
  EXPECT_FALSE(Svc->StopRemoteControl());
  EXPECT_EQ(Debug.Lines(), Lines{CannotOpen(Peer.Ip(), "no box located, so no token")});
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
  EXPECT_EQ(Debug.Lines(), Lines{"Connected!"});
}

TEST_F(RemoteTest, SecondStartWhileOpenAsksATokenAndKeepsTheConnection) {
  Box.SetRcToken("abc");
  ASSERT_TRUE(Svc->StartRemoteControl());
  Box.SetRcToken("def");
  EXPECT_TRUE(Svc->StartRemoteControl());
  EXPECT_EQ(TokenRequests(), 2u);
  EXPECT_EQ(Peer.Accepted(), 1u);
  EXPECT_TRUE(Peer.WaitForOpen(1));
  EXPECT_EQ(Debug.Lines(), Lines{"Connected!"});
}

TEST_F(RemoteTest, StopClosesWithCode1000AndDoesNothingWithoutAConnection) {
  EXPECT_FALSE(Svc->StopRemoteControl());  // before any start
  Box.SetRcToken("abc");
  ASSERT_TRUE(Svc->StartRemoteControl());
  EXPECT_TRUE(Svc->StopRemoteControl());
  EXPECT_EQ(Debug.Lines(), (Lines{"Connected!", "Disconnected: 1000"}));
  ASSERT_TRUE(Peer.WaitForCloses(1));
  EXPECT_EQ(Peer.ClosesReceived(), std::vector<int>{1000});
  EXPECT_TRUE(Peer.WaitForOpen(0));
  EXPECT_FALSE(Svc->StopRemoteControl());  // a second stop
  EXPECT_EQ(Debug.Lines().size(), 2u);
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
  EXPECT_EQ(Debug.Lines(), (Lines{"Connected!", "Disconnected: 1000", "Connected!"}));
}

TEST_F(RemoteTest, TextMessagesAreWrittenWholeAndBinaryOnesNot) {
  ASSERT_TRUE(Svc->StartRemoteControl());
  ASSERT_TRUE(Peer.WaitForOpened(1));
  // Longer than one frame of the peer: the message arrives in fragments.
  const std::string large(200000, 'x');
  const std::string texts[] = {"h\xC3\xA9llo", " blanks\taround ", "", "before\0after"s, large};
  Peer.SendText(texts[0]);
  Peer.SendBinary(std::string("\0\x01 binary", 9));
  for (size_t i = 1; i < std::size(texts); ++i) Peer.SendText(texts[i]);
  Peer.SendBinary("last binary");
  Peer.SendText("end");
  ASSERT_TRUE(Debug.WaitForLine("end", 0, 5s));
  Lines expected{"Connected!"};
  expected.insert(expected.end(), std::begin(texts), std::end(texts));
  expected.push_back("end");
  EXPECT_EQ(Debug.Lines(), expected);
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
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = Debug.Lines().size();
    ASSERT_TRUE(StartNew());
    c.End(Peer);
    ASSERT_TRUE(Debug.WaitForLine(c.Line, before, 5s));
    EXPECT_EQ(Debug.Since(before), (Lines{"Connected!", c.Line}));
    // Nothing is retried, and a stop finds nothing to close.
    EXPECT_FALSE(Svc->StopRemoteControl());
    EXPECT_EQ(Debug.Lines().size(), before + 2);
  }
  EXPECT_EQ(Peer.Accepted(), std::size(cases));
}

// A text message past the limit ends the channel with 1009 after a line that gives its size;
// up to the limit it is written whole, and binary messages of any size are dropped unread.
TEST_F(RemoteTest, TextMessagesPastTheLimitEndTheChannelWithTheirSize) {
  const size_t limit = 1 << 20;
  const std::string passes = "Remote control: a text message of ";
  const std::string closes = " bytes passes the limit of 1048576 bytes; the channel closes";
  struct TCase {
    const char* Name;
    std::function<void(TSimRcServer&)> Send;
    Lines Told;  // after "Connected!"
  };
  const TCase cases[] = {
      {"the limit, in fragments",
       [&](TSimRcServer& p) {
         p.SendText(std::string(limit, 'a'));
         p.SendText("end");
       },
       {std::string(limit, 'a'), "end"}},
      {"one byte more, in fragments",
       [&](TSimRcServer& p) { p.SendText(std::string(limit + 1, 'b')); },
       {passes + "1048577" + closes, "Disconnected: 1009"}},
      {"one byte more, as one frame",
       [&](TSimRcServer& p) { p.SendTextFrame(std::string(limit + 1, 'c')); },
       {passes + "1048577" + closes, "Disconnected: 1009"}},
      {"three times the limit, as one frame",
       [&](TSimRcServer& p) { p.SendTextFrame(std::string(3 * limit, 'd')); },
       {passes + "3145728" + closes, "Disconnected: 1009"}},
      // Its end never comes: the channel reads on for its 5 s bound, then closes.
      {"one byte more, never finished",
       [&](TSimRcServer& p) { p.SendTextStart(std::string(limit + 1, 'e')); },
       {passes + "more than 1048577" + closes, "Disconnected: 1009"}},
      {"binary, three times the limit",
       [&](TSimRcServer& p) {
         p.SendBinary(std::string(3 * limit, 'f'));
         p.SendText("end");
       },
       {"end"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = Debug.Lines().size();
    // A start after the channel ended makes a new connection.
    ASSERT_TRUE(StartNew());
    const auto start = Clock::now();
    c.Send(Peer);
    ASSERT_TRUE(Debug.WaitForLine(c.Told.back(), before, 15s));
    EXPECT_LT(Clock::now() - start, 15s);
    Svc->StopRemoteControl();
    Lines told{"Connected!"};
    told.insert(told.end(), c.Told.begin(), c.Told.end());
    if (c.Told.back() == "end") told.push_back("Disconnected: 1000");
    // Compared by hand: a failure prints sizes, not megabytes of text.
    const Lines got = Debug.Since(before);
    EXPECT_TRUE(got == told) << got.size() << " lines; the second holds "
                             << (got.size() > 1 ? got[1].substr(0, 80) : "") << "...";
  }
}

TEST_F(RemoteTest, NothingListeningGivesFalseWithTheReasonAndALaterStartTriesAgain) {
  const std::string quiet = LoopbackIp(2);
  TScopedEnv host("OSS_REMOTE_CONTROL_IP", quiet);
  EXPECT_FALSE(Svc->StartRemoteControl());
  EXPECT_FALSE(Svc->StopRemoteControl());
  const Lines refused{CannotOpen(quiet, "connection refused")};
  EXPECT_EQ(Debug.Lines(), refused);
  TSimRcServer late(quiet);
  EXPECT_TRUE(Svc->StartRemoteControl());
  EXPECT_EQ(late.Accepted(), 1u);
  EXPECT_EQ(TokenRequests(), 2u);
  EXPECT_EQ(Debug.Lines(), (Lines{refused[0], "Connected!"}));
}

// The handshake's answer is refused, or chooses what was not asked for: the start fails at
// once, with the reason, and nothing the peer sent is written as a message.
TEST_F(RemoteTest, RefusedOrUnaskedHandshakeAnswersOpenNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TSimRcServer&, bool)> Misbehave;  // on, then off again
    std::string Reason;
  };
  const TCase cases[] = {
      {"refused", [](TSimRcServer& p, bool on) { p.SetRefuseHandshakes(on); },
       "handshake refused (HTTP 403)"},
      {"sub-protocol",
       [](TSimRcServer& p, bool on) {
         p.SetAnswerHeader("Sec-WebSocket-Protocol", on ? "chat" : "");
       },
       "handshake refused: the peer chose the sub-protocol \"chat\", which was not asked for"},
      {"extension",
       [](TSimRcServer& p, bool on) {
         p.SetAnswerHeader("Sec-WebSocket-Extensions", on ? "permessage-deflate" : "");
       },
       "handshake refused: the peer chose the extension \"permessage-deflate\", which was not "
       "asked for"},
  };
  Peer.SetGreeting("greeting");
  size_t handshakes = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = Debug.Lines().size();
    c.Misbehave(Peer, true);
    const auto start = Clock::now();
    EXPECT_FALSE(Svc->StartRemoteControl());
    // Well within the 10 s of an unanswered handshake.
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(Peer.Handshakes().size(), ++handshakes);
    EXPECT_FALSE(Svc->StopRemoteControl());
    // A later start, to a peer that behaves, opens.
    c.Misbehave(Peer, false);
    EXPECT_TRUE(Svc->StartRemoteControl());
    ++handshakes;
    ASSERT_TRUE(Debug.WaitForLine("greeting", before, 5s));
    ASSERT_TRUE(Svc->StopRemoteControl());
    EXPECT_EQ(Debug.Since(before), (Lines{CannotOpen(Peer.Ip(), c.Reason), "Connected!", "greeting",
                                          "Disconnected: 1000"}));
  }
}

// A peer that sends its close frame and keeps the TCP connection open: the host is told at
// once, with the peer's code; the channel lets go of the connection within its 5 s bound, or
// at once when the host stops or starts it.
TEST_F(RemoteTest, PeerThatClosesAndKeepsTheConnectionEndsTheChannelAtOnce) {
  enum class TNext { Wait, Stop, Start };
  Peer.SetAnswerClose(false);
  for (const TNext next : {TNext::Wait, TNext::Stop, TNext::Start}) {
    SCOPED_TRACE(static_cast<int>(next));
    const size_t before = Debug.Lines().size();
    ASSERT_TRUE(StartNew());
    const auto start = Clock::now();
    Peer.CloseKeepingTcp(4002);
    ASSERT_TRUE(Debug.WaitForLine("Disconnected: 4002", before, 5s));
    EXPECT_LT(Clock::now() - start, 3s);  // not at the 5 s bound
    Lines expected{"Connected!", "Disconnected: 4002"};
    switch (next) {
      case TNext::Wait:
        EXPECT_TRUE(Peer.WaitForOpen(0, 15s));
        break;
      case TNext::Stop:
        EXPECT_FALSE(Svc->StopRemoteControl());
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_TRUE(Peer.WaitForOpen(0, 3s));
        break;
      case TNext::Start:
        Peer.SetAnswerClose(true);  // the new connection behaves
        EXPECT_TRUE(Svc->StartRemoteControl());
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_TRUE(Peer.WaitForOpened(++FOpened));
        EXPECT_TRUE(Peer.WaitForOpen(1, 3s));
        EXPECT_TRUE(Svc->StopRemoteControl());
        expected.insert(expected.end(), {"Connected!", "Disconnected: 1000"});
        break;
    }
    EXPECT_EQ(Debug.Since(before), expected);
  }
}

// A fault of the peer that the channel answers with a close of its own, the peer then
// keeping the TCP connection open and silent: the channel ends within its 5 s bound.
TEST_F(RemoteTest, PeerFaultWithTheConnectionKeptOpenEndsWithinTheBound) {
  Peer.SetAnswerClose(false);
  ASSERT_TRUE(Svc->StartRemoteControl());
  ASSERT_TRUE(Peer.WaitForOpened(1));
  const auto start = Clock::now();
  Peer.SendRawKeepingTcp("\x81\x01\xFF"s);  // a text message that is not UTF-8
  ASSERT_TRUE(Debug.WaitForLine("Disconnected: 1006", 0, 15s));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(Peer.WaitForOpen(0));
  EXPECT_EQ(Debug.Lines(), (Lines{"Connected!", "Disconnected: 1006"}));
  EXPECT_FALSE(Svc->StopRemoteControl());
}

TEST_F(RemoteTest, StopReturnsWithinItsBoundWhenThePeerNeverAnswersTheClose) {
  Peer.SetAnswerClose(false);
  ASSERT_TRUE(Svc->StartRemoteControl());
  const auto start = Clock::now();
  EXPECT_TRUE(Svc->StopRemoteControl());
  // The bound is 5 s; the margin is generous.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Debug.Lines(), (Lines{"Connected!", "Disconnected: 1006"}));
}

// The channel's socket is close-on-exec: a command the library runs does not inherit it.
TEST_F(RemoteTest, CommandsTheLibraryRunsInheritNoChannelSocket) {
  ASSERT_TRUE(Svc->StartRemoteControl());
  const std::string channel = SocketInodeTo(Peer.Ip(), kSimRcPort);
  ASSERT_FALSE(channel.empty());
  // A control: a socket opened without close-on-exec is seen by the command.
  platform::TFd inherited(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(inherited.Get(), 0);
  const std::string listing = platform::RunShellCommand("ls -l /proc/self/fd/", "/");
  EXPECT_THAT(listing, HasSubstr(FdTarget(inherited.Get())));
  EXPECT_THAT(listing, Not(HasSubstr("socket:[" + channel + "]")));
}

// Releasing the service ends an open channel, whether or not the peer answers the close.
TEST_F(RemoteTest, ReleasingTheServiceEndsTheConnection) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "peer answers" : "peer never answers");
    Peer.SetAnswerClose(answers);
    auto svc = NewServiceAt(Env, BoxIp);
    ASSERT_TRUE(svc);
    const size_t before = Debug.Lines().size();
    ASSERT_TRUE(svc->StartRemoteControl());
    const auto start = Clock::now();
    svc.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Debug.Since(before),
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
  Lines expected{CannotOpen(Peer.Ip(), "the box gave no token")};
  expected.resize(std::size(tokens),
                  CannotOpen(Peer.Ip(), "the box's token cannot stand in a request line"));
  EXPECT_EQ(Debug.Lines(), expected);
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
  TDebugCapture Debug;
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
  EXPECT_EQ(Debug.Lines(), Lines{CannotOpen(host, GetParam() ? "no answer within 10 s"
                                                             : "no handshake answer within 10 s")});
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
