// The library's end: a host that leaves while a finish report is in flight and more are
// queued, on a service nobody releases. The report thread ends after the report in flight,
// before the library's static objects go; the queued reports are dropped; the process ends
// without a sanitizer's report and without hanging.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SimBox.h"
#include "SimBoxReports.h"
#include "TestSupport.h"

extern char** environ;

namespace oss::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The exit host, started with its standard input on a pipe and its standard error in a file.
class TExitHost {
 public:
  TExitHost(const std::vector<std::string>& AArgs, const std::string& AStderr) {
    int in[2];
    if (pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, AStderr.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(OSS_EXIT_HOST_PATH)};
    for (const std::string& arg : AArgs) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, OSS_EXIT_HOST_PATH, &actions, nullptr, argv.data(), environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    FInput = in[1];
  }
  ~TExitHost() {
    if (FInput >= 0) close(FInput);
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }

  bool Started() const { return FPid > 0; }
  // Lets the host go on to its way of leaving.
  void Leave() { (void)!write(FInput, "\n", 1); }
  // The exit status once the process has ended, -1 when it ended otherwise, or no value
  // when it still runs after `ALimit` (it hangs).
  std::optional<int> WaitForEnd(std::chrono::seconds ALimit) {
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
  int FInput = -1;
  bool FReaped = false;
};

TEST(LibraryEnd, HostLeavesWithAReportInFlightAndMoreQueued) {
  struct TCase {
    const char* Mode;
    const char* Service;
  };
  const TCase cases[] = {
      {"return", "registered"},
      {"exit-on-thread", "new"},
      {"dlclose", "registered"},
  };
  TLibraryEnv env;
  const std::string ip = LoopbackIp();
  TSimBox box(ip);
  TSimReports& reports = TSimReports::Of(box);
  // Long enough that the host leaves while the first report waits for its answer.
  reports.SetAnswer(TSimAnswer::Ok(nullptr).After(std::chrono::milliseconds(1000)));
  env.WriteServerInfoOf("oss-exit-host", {ip, "http://" + ip + ":8091/"});
  TTempDir scratch;
  const std::string debugFile = scratch.Path() + "/debug.log";
  TScopedEnv debugEnv("OSS_DEBUG_OUTPUT", debugFile);

  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + ", " + c.Service);
    reports.Clear();
    WriteFile(debugFile, "");
    const std::string stderrFile = scratch.Path() + "/stderr.txt";
    TExitHost host({c.Mode, c.Service, "6"}, stderrFile);
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(reports.WaitForReports(1, std::chrono::seconds(20)));
    host.Leave();

    const std::optional<int> status = host.WaitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the host hangs at its end";
    const std::string errors = ReadFile(stderrFile);
    EXPECT_EQ(*status, 0) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("Sanitizer"))) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("runtime error"))) << errors;

    // The report in flight got its answer before the library went; the five queued behind it
    // were dropped.
    const auto received = reports.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Request.Param("partGuid"), "P1");
    const std::string lines = ReadFile(debugFile);
    const size_t answer = lines.find("\"msg\":\"OK\"");
    const size_t detach = lines.find("oss.DLL Process Detach");
    ASSERT_NE(answer, std::string::npos) << lines;
    ASSERT_NE(detach, std::string::npos) << lines;
    EXPECT_LT(answer, detach) << lines;
  }
}

}  // namespace
}  // namespace oss::test
