// The sample host's remote-control commands, run as a process against the simulated box and
// a remote-control peer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SimBox.h"
#include "SimRcServer.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

struct THostRun {
  std::vector<std::string> Lines;  // standard output, without the loader's thread lines
  int ExitCode = -1;
};

THostRun RunHost(const std::string& AArgs) {
  THostRun run;
  const std::string cmd = std::string(OSS_HOST_PATH) + " " + AArgs;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("oss.DLL Thread ", 0) != 0) run.Lines.push_back(line);
  return run;
}

class RemoteHost : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.WriteServerInfoOf("osshost", {Ip, "http://" + Ip + ":8091/"});
    Peer.SetGreeting("hello, host");
  }

  TLibraryEnv Env;  // the remote-control host is LoopbackIp(3)
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimRcServer Peer{LoopbackIp(3)};
};

TEST_F(RemoteHost, RcPrintsTheChannelsLinesWhileOpenThenCloses) {
  Box.SetRcToken("tok-1");
  const THostRun run = RunHost("rc 1");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Lines,
            (std::vector<std::string>{"Connected!", "hello, host", "Disconnected: 1000"}));
  ASSERT_EQ(Peer.Handshakes().size(), 1u);
  EXPECT_EQ(Peer.Handshakes()[0].Target, "/rc/tok-1");
}

TEST_F(RemoteHost, StartAndStopPrintTheirResults) {
  const THostRun start = RunHost("rc-start");
  EXPECT_EQ(start.ExitCode, 0);
  EXPECT_EQ(start.Lines, std::vector<std::string>{"true"});
  // A new process has no channel to stop.
  const THostRun stop = RunHost("rc-stop");
  EXPECT_EQ(stop.ExitCode, 1);
  EXPECT_EQ(stop.Lines, std::vector<std::string>{"false"});
  EXPECT_EQ(RunHost("rc -1").ExitCode, 2);
}

}  // namespace
}  // namespace oss::test
