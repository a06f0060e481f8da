// The sample host's remote-control commands, run as a process against the simulated box and
// a remote-control peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "HostRun.h"
#include "SimBox.h"
#include "SimRcServer.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using namespace std::string_literals;

// The sample host's standard output without the loader's thread lines, the first line of its
// standard error, and its exit status.
struct TRcRun {
  std::vector<std::string> Lines;
  std::string FirstErrorLine;
  int ExitCode = -1;
};

TRcRun RunHost(const std::string& AArgs) {
  const THostRun host = RunSampleHost(OSS_HOST_PATH, AArgs);
  TRcRun run;
  run.ExitCode = host.ExitCode;
  std::istringstream lines(host.Out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("oss.DLL Thread ", 0) != 0) run.Lines.push_back(line);
  const std::vector<std::string> errors = host.ErrLines();
  if (!errors.empty()) run.FirstErrorLine = errors.front();
  return run;
}

class RemoteHost : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.WriteServerInfoOf("osshost", {Ip, "http://" + Ip + ":8091/"});
    // A NUL in a message reaches the host's output whole.
    Peer.SetGreeting("hello,\0host"s);
  }

  TLibraryEnv Env;  // the remote-control host is LoopbackIp(3)
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimRcServer Peer{LoopbackIp(3)};
};

TEST_F(RemoteHost, RcPrintsTheChannelsLinesWhileOpenThenCloses) {
  Box.SetRcToken("tok-1");
  const TRcRun run = RunHost("rc 1");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Lines,
            (std::vector<std::string>{"Connected!", "hello,\0host"s, "Disconnected: 1000"}));
  ASSERT_EQ(Peer.Handshakes().size(), 1u);
  EXPECT_EQ(Peer.Handshakes()[0].Target, "/rc/tok-1");
}

TEST_F(RemoteHost, StartAndStopPrintTheirResults) {
  const TRcRun start = RunHost("rc-start");
  EXPECT_EQ(start.ExitCode, 0);
  EXPECT_EQ(start.Lines, std::vector<std::string>{"true"});
  // A new process has no channel to stop.
  const TRcRun stop = RunHost("rc-stop");
  EXPECT_EQ(stop.ExitCode, 1);
  EXPECT_EQ(stop.Lines, std::vector<std::string>{"false"});
  EXPECT_EQ(RunHost("rc -1").ExitCode, 2);
}

// A channel that cannot open: the first line of stderr gives the address and the reason, and
// the library's debug output says the same.
struct TCannotOpenCase {
  const char* Name;
  bool ElsewhereHost;  // the remote-control host is LoopbackIp(2), where the peer is not
  bool Blackhole;      // there, connects hang
  bool Refuse;         // the peer refuses handshakes
  const char* Token;   // what the box hands out
  const char* Reason;
};

class RemoteHostCannotOpen
    : public RemoteHost,
      public ::testing::WithParamInterface<std::tuple<TCannotOpenCase, const char* /*command*/>> {};

TEST_P(RemoteHostCannotOpen, SaysWhyOnStderrAndInTheDebugOutput) {
  const auto& [c, command] = GetParam();
  const std::string host = c.ElsewhereHost ? LoopbackIp(2) : Peer.Ip();
  TScopedEnv rcHost("OSS_REMOTE_CONTROL_IP", host);
  std::unique_ptr<TBlackhole> blackhole;
  if (c.Blackhole) blackhole = std::make_unique<TBlackhole>(host, kSimRcPort);
  Peer.SetRefuseHandshakes(c.Refuse);
  Box.SetRcToken(c.Token);
  const TRcRun run = RunHost(command);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.FirstErrorLine,
            "osshost: the remote-control channel to " + host + ":8091 did not open: " + c.Reason);
  // rc prints the library's lines: the reason is among them. (rc-start reads it from a file
  // of its own.)
  const std::string line = "Remote control: cannot open ws://" + host + ":8091/rc/...: " + c.Reason;
  if (std::string(command) == "rc-start")
    EXPECT_EQ(run.Lines, std::vector<std::string>{"false"});
  else
    EXPECT_THAT(run.Lines, ::testing::Contains(line));
}

const TCannotOpenCase kCannotOpenCases[] = {
    {"Refused", true, false, false, "tok", "connection refused"},
    {"NoAnswer", true, true, false, "tok", "no answer within 10 s"},
    {"HandshakeRefused", false, false, true, "tok", "handshake refused (HTTP 403)"},
    {"NoToken", false, false, false, "", "the box gave no token"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RemoteHostCannotOpen,
                         ::testing::Combine(::testing::ValuesIn(kCannotOpenCases),
                                            ::testing::Values("rc-start", "rc 1")),
                         [](const auto& AInfo) {
                           return std::string(std::get<0>(AInfo.param).Name) +
                                  (std::string(std::get<1>(AInfo.param)) == "rc-start" ? "_RcStart"
                                                                                       : "_Rc");
                         });

// rc-start keeps the user's choice of debug output and reads the reason from it.
TEST_F(RemoteHost, StartKeepsTheUsersDebugFile) {
  TTempDir dir;
  const std::string file = dir.Path() + "/debug.log";
  TScopedEnv debug("OSS_DEBUG_OUTPUT", file);
  Peer.SetRefuseHandshakes(true);
  const TRcRun run = RunHost("rc-start");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.FirstErrorLine, "osshost: the remote-control channel to " + Peer.Ip() +
                                    ":8091 did not open: handshake refused (HTTP 403)");
  EXPECT_THAT(ReadFile(file), ::testing::HasSubstr("Remote control: cannot open ws://" + Peer.Ip() +
                                                   ":8091/rc/...: handshake refused (HTTP 403)\n"));
}

}  // namespace
}  // namespace oss::test
