// The sample host's folder and task commands against the simulated box: what each sends for
// its arguments, what it prints and its exit status.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "HostRun.h"
#include "SimBox.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

// The sample host run with `AArgs` (shell words).
THostRun RunHost(const std::string& AArgs) { return RunSampleHost(OSS_HOST_PATH, AArgs); }

TEST(SampleHostFolderAndTaskCommands, ArgumentsReachTheBox) {
  TLibraryEnv env;
  const std::string ip = LoopbackIp(2);
  TSimBox box(ip);
  env.WriteServerInfoOf("osshost", {ip, "http://" + ip + ":8091/"});
  const std::string t1 = TSimTasks::DemoUuids()[0];
  const std::string t3 = TSimTasks::DemoUuids()[2];
  const std::string token = "&accessToken=" + box.Token();

  struct TCase {
    std::string Args;
    std::string Path;   // what the box sees; empty: nothing is sent
    std::string Query;  // its raw query
    int ExitCode;
  };
  const TCase cases[] = {
      {"mkdir '/jobs/a b'", "view/mkdir", "fullPath=%2Fjobs%2Fa%20b", 0},
      {"ls /jobs", "view/list", "fullPath=%2Fjobs", 0},
      {"rm /jobs", "view/delete", "fullPath=%2Fjobs&removeDir=true", 0},
      {"ls /jobs", "view/list", "fullPath=%2Fjobs", 1},
      {"task-move " + t3 + " 0", "task/move", "uuid=" + t3 + token + "&index=0&relative=False", 0},
      {"task-move " + t3 + " -1 --relative", "task/move",
       "uuid=" + t3 + token + "&index=-1&relative=True", 0},
      {"task-detail " + t1 + " --brief", "task/detail", "uuid=" + t1 + token + "&isBrief=True", 0},
      {"task-detail " + t1, "task/detail", "uuid=" + t1 + token + "&isBrief=False", 0},
      {"task-unload " + t1, "task/unload", "uuid=" + t1 + token, 0},
      {"task-remove " + t1, "task/remove", "uuid=" + t1 + token, 0},
      {"task-remove " + t1, "task/remove", "uuid=" + t1 + token, 1},
      // Mistakes in the command line are named before anything is sent.
      {"ls", "", "", 2},
      {"mkdir /a /b", "", "", 2},
      {"task-move " + t3, "", "", 2},
      {"task-move " + t3 + " x", "", "", 2},
      {"task-move " + t3 + " 2147483648", "", "", 2},
      {"task-detail " + t1 + " --full", "", "", 2},
      {"task-unload", "", "", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    box.ClearRequests();
    const THostRun run = RunHost(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out;
    if (c.Path.empty()) {
      EXPECT_TRUE(box.Requests().empty());
      continue;
    }
    const auto sent = box.RequestsTo(c.Path, "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].RawQuery, c.Query);
    // One line: the result record.
    const nlohmann::json printed = nlohmann::json::parse(run.Out, nullptr, false);
    ASSERT_TRUE(printed.is_object()) << run.Out;
    EXPECT_EQ(printed.value("code", -1) == 0, c.ExitCode == 0);
  }
}

}  // namespace
}  // namespace oss::test
