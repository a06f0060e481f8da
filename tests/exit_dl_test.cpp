// The library's end: a host that leaves while a finish report is in flight and more are
// queued, on a service nobody releases. The report thread ends after the report in flight,
// before the library's static objects go; the queued reports are dropped; the process ends
// without a sanitizer's report and without hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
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

// A box for the exit host's reports, the stored address that the exit host reads, and the
// debug output in a file; each test sets the box's answer to the reports.
class LibraryEnd : public ::testing::Test {
 protected:
  void SetUp() override { Env.WriteServerInfoOf("oss-exit-host", {Ip, "http://" + Ip + ":8091/"}); }

  // Runs the exit host until its first report reaches the box, lets it leave, and checks that
  // it ended at once, with status 0 and no sanitizer's report.
  void RunHostToItsEnd(const std::vector<std::string>& AArgs) {
    TExitHost host(OSS_EXIT_HOST_PATH, AArgs, StderrFile);
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(Reports.WaitForReports(1, std::chrono::seconds(20)));
    host.Leave();
    const std::optional<int> status = host.WaitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the host hangs at its end";
    const std::string errors = ReadFile(StderrFile);
    EXPECT_EQ(*status, 0) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("Sanitizer"))) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("runtime error"))) << errors;
  }

  TLibraryEnv Env;
  const std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimReports& Reports = TSimReports::Of(Box);
  TTempDir Scratch;
  const std::string DebugFile = Scratch.Path() + "/debug.log";
  TScopedEnv DebugEnv{"OSS_DEBUG_OUTPUT", DebugFile};
  const std::string StderrFile = Scratch.Path() + "/stderr.txt";
};

TEST_F(LibraryEnd, HostLeavesWithAReportInFlightAndMoreQueued) {
  struct TCase {
    const char* Mode;
    const char* Service;
  };
  const TCase cases[] = {
      {"return", "registered"},
      {"exit-on-thread", "new"},
      {"dlclose", "registered"},
  };
  // Long enough that the host leaves while the first report waits for its answer.
  Reports.SetAnswer(TSimAnswer::Ok(nullptr).After(std::chrono::milliseconds(1000)));

  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + ", " + c.Service);
    Reports.Clear();
    WriteFile(DebugFile, "");
    RunHostToItsEnd({c.Mode, c.Service, "6"});
    if (HasFatalFailure()) return;

    // The report in flight got its answer before the library went; the five queued behind it
    // were dropped.
    const auto received = Reports.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Request.Param("partGuid"), "P1");
    const std::string lines = ReadFile(DebugFile);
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
TEST_F(LibraryEnd, AReportThatFailsAsTheHostLeavesSaysWhy) {
  TSimAnswer tooLarge = TSimAnswer::Ok(nullptr);
  tooLarge.StreamLength = platform::kMaxAnswerBytes + 1;
  tooLarge.Stream = [](uint64_t, char*, size_t) -> size_t { return 0; };
  Reports.SetAnswer(std::move(tooLarge).After(std::chrono::milliseconds(1000)));

  RunHostToItsEnd({"return", "registered", "1"});
  ASSERT_FALSE(HasFatalFailure());

  const std::string lines = ReadFile(DebugFile);
  const size_t failure = lines.find("Notify corvel exception: The answer is larger than 32 MiB\n");
  const size_t detach = lines.find("oss.DLL Process Detach");
  ASSERT_NE(failure, std::string::npos) << lines;
  EXPECT_LT(failure, detach) << lines;
}

}  // namespace
}  // namespace oss::test
