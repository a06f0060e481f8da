// The library's end: a host that leaves while a finish report is in flight and more are
// queued, on a service nobody releases. The report thread ends after the report in flight,
// before the library's static objects go; the queued reports are dropped; the process ends
// without a sanitizer's report and without hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExitHostRun.h"
#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxReports.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the exit host until its first report reaches the box, lets it leave, and checks that
// it ended at once, with status 0 and no sanitizer's report.
void RunHostToItsEnd(const std::vector<std::string>& AArgs, TSimReports& AReports,
                     const std::string& AStderrFile) {
  TExitHost host(OSS_EXIT_HOST_PATH, AArgs, AStderrFile);
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(AReports.WaitForReports(1, std::chrono::seconds(20)));
  host.Leave();
  const std::optional<int> status = host.WaitForEnd(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "the host hangs at its end";
  const std::string errors = ReadFile(AStderrFile);
  EXPECT_EQ(*status, 0) << errors;
  EXPECT_THAT(errors, Not(HasSubstr("Sanitizer"))) << errors;
  EXPECT_THAT(errors, Not(HasSubstr("runtime error"))) << errors;
}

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
    RunHostToItsEnd({c.Mode, c.Service, "6"}, reports, stderrFile);
    if (HasFatalFailure()) return;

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

// The report in flight fails as the host leaves: its answer announces more than a request
// reads. The failure's message still reads whole in the debug output: what the request layer
// raises lives until the library's end has stopped its threads.
TEST(LibraryEnd, AReportThatFailsAsTheHostLeavesSaysWhy) {
  TLibraryEnv env;
  const std::string ip = LoopbackIp();
  TSimBox box(ip);
  TSimReports& reports = TSimReports::Of(box);
  TSimAnswer tooLarge = TSimAnswer::Ok(nullptr);
  tooLarge.StreamLength = platform::kMaxAnswerBytes + 1;
  tooLarge.Stream = [](uint64_t, char*, size_t) -> size_t { return 0; };
  reports.SetAnswer(std::move(tooLarge).After(std::chrono::milliseconds(1000)));
  env.WriteServerInfoOf("oss-exit-host", {ip, "http://" + ip + ":8091/"});
  TTempDir scratch;
  const std::string debugFile = scratch.Path() + "/debug.log";
  TScopedEnv debugEnv("OSS_DEBUG_OUTPUT", debugFile);
  const std::string stderrFile = scratch.Path() + "/stderr.txt";

  RunHostToItsEnd({"return", "registered", "1"}, reports, stderrFile);
  ASSERT_FALSE(HasFatalFailure());

  const std::string lines = ReadFile(debugFile);
  const size_t failure = lines.find("Notify corvel exception: The answer is larger than 32 MiB\n");
  const size_t detach = lines.find("oss.DLL Process Detach");
  ASSERT_NE(failure, std::string::npos) << lines;
  EXPECT_LT(failure, detach) << lines;
}

}  // namespace
}  // namespace oss::test
