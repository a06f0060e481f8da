// The sample host's report commands: each queues its report through the built plug-in and
// gives the report thread time to send it before the process ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "HostRun.h"
#include "SimBox.h"
#include "SimBoxReports.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

// What the sample host prints for `AArgs`, and its exit status.
std::pair<std::string, int> RunHost(const std::string& AArgs) {
  const THostRun run = RunSampleHost(OSS_HOST_PATH, AArgs);
  return {run.Out, run.ExitCode};
}

TEST(SampleHostReports, EachCommandsReportReachesTheBoxBeforeTheHostEnds) {
  struct TCase {
    const char* Args;
    const char* Path;
    const char* Member;  // partGuid or timeSecs
    const char* Value;
  };
  const TCase cases[] = {
      {"finish-part T1 R1 P1", "/task/finishPart", "partGuid", "P1"},
      {"finish-result T1 R1 -42", "/task/finishResult", "timeSecs", "-42"},
  };
  TLibraryEnv env;
  const std::string ip = LoopbackIp(1);
  TSimBox box(ip);
  TSimReports& reports = TSimReports::Of(box);
  env.WriteServerInfoOf("osshost", {ip, "http://" + ip + ":8091/"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    reports.Clear();
    EXPECT_EQ(RunHost(c.Args), std::make_pair(std::string("queued\n"), 0));
    // Nothing waited here: the report arrived while the host still ran.
    const auto received = reports.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Request.Path, c.Path);
    EXPECT_EQ(received[0].Request.Param("uuid"), "T1");
    EXPECT_EQ(received[0].Request.Param("resultGuid"), "R1");
    EXPECT_EQ(received[0].Request.Param(c.Member), c.Value);
  }
  EXPECT_EQ(RunHost("finish-result T1 R1 soon").second, 2);
}

}  // namespace
}  // namespace oss::test
