// The sample host's task-list commands against the simulated box: what each sends, what it
// prints, and the usage mistakes that stop it before the plug-in loads.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "HostRun.h"
#include "SimBox.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using nlohmann::json;

// The sample host run with `AArgs` (shell words).
THostRun RunHost(const std::string& AArgs) { return RunSampleHost(OSS_HOST_PATH, AArgs); }

// Fixture for running the host against a box of its own. SetUp writes the server info for
// `osshost` with the box's address before a test starts the host, since the host has no other way
// here to learn where the box listens.
class TaskListCommands : public ::testing::Test {
 protected:
  void SetUp() override { Env.WriteServerInfoOf("osshost", {Ip, Box.Addr()}); }

  TLibraryEnv Env;
  // Declared before `Box`, whose initializer reads it; members are built in declaration order.
  const std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
};

TEST_F(TaskListCommands, SendWhatTheArgumentsSay) {
  const std::string task = TSimTasks::DemoUuids()[1];
  struct TCase {
    std::string Args;
    const char* Path;
    std::string Query;  // the raw query, with the seed's digits left out
  };
  // The host takes the size before the number, so `tasks 2 3` must send pageNum=3 and pageSize=2.
  // The category is mapped on the way: argument 1 goes out as 2, and 0 as 3. Order is descending
  // unless `--asc` is given.
  const TCase cases[] = {
      {"tasks", "task/list", "pageNum=1&pageSize=10&seed="},
      {"tasks 2 3", "task/list", "pageNum=3&pageSize=2&seed="},
      {"tasks-ex 5 2 1", "task/list",
       "pageNum=2&pageSize=5&seed=&desc=True&category=2&searchText=&assignedToMe=False&"
       "isTubeTask=False"},
      {"tasks-ex 5 2 0 --asc --search 'a b' --mine --tube", "task/list",
       "pageNum=2&pageSize=5&seed=&desc=False&category=3&searchText=a%20b&assignedToMe=True&"
       "isTubeTask=True"},
      {"search flange", "task/search", "searchText=flange&pageNum=1&pageSize=10&seed="},
      {"search '' 4 -1", "task/search", "searchText=&pageNum=1&pageSize=4&seed="},
      {"load " + task, "task/load", "accessToken=" + Box.Token() + "&uuid=" + task +
                                        "&forceConsume=False&seed="},
      {"load " + task + " --force", "task/load",
       "accessToken=" + Box.Token() + "&uuid=" + task + "&forceConsume=True&seed="},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    // The box outlives each run, so old requests must go before the count of one below can hold.
    Box.ClearRequests();
    const THostRun run = RunHost(c.Args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    // With exceptions off, bad output parses to a discarded value, which fails the object check
    // with the output shown.
    const json out = json::parse(run.Out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << run.Out;
    EXPECT_EQ(out.value("code", -1), 0) << run.Out;
    const auto sent = Box.RequestsTo(c.Path);
    ASSERT_EQ(sent.size(), 1u);
    std::string pattern = c.Query;
    // The rest of the query is used as a regular expression as it stands, so a new case with
    // special characters needs escaping.
    pattern.replace(pattern.find("seed="), 5, R"(seed=\d+)");
    EXPECT_TRUE(std::regex_match(sent[0].RawQuery, std::regex(pattern))) << sent[0].RawQuery;
  }
}

TEST_F(TaskListCommands, PrintTheBoxData) {
  const THostRun run = RunHost("search FLANGE");
  ASSERT_EQ(run.ExitCode, 0);
  const json out = json::parse(run.Out);
  EXPECT_EQ(out.at("msg"), "OK");
  ASSERT_EQ(out.at("data").at("list").size(), 1u);
  EXPECT_EQ(out["data"]["list"][0].at("uuid"), TSimTasks::DemoUuids()[1]);

  // A refused load still prints its JSON result, with the library's code 15, while the process
  // exits with 1.
  const THostRun failed = RunHost("load no-such-task");
  EXPECT_EQ(failed.ExitCode, 1);
  EXPECT_EQ(json::parse(failed.Out).value("code", -1), 15);
}

// Exit code 2 separates a usage mistake from the 1 of a failed operation. The category has to fit
// 0 to 255, so 256 and -1 are refused, whereas a page number of -1 is accepted above.
TEST_F(TaskListCommands, UsageMistakes) {
  for (const char* args : {"tasks 5", "tasks 5 1 2", "tasks x 1", "tasks-ex 5 1",
                           "tasks-ex 5 1 256", "tasks-ex 5 1 -1", "tasks-ex 5 1 0 --desc",
                           "tasks-ex 5 1 0 --search", "search", "search a 5", "load",
                           "load a b"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunHost(args).ExitCode, 2);
  }
  // Nothing is cleared between the runs, so one check at the end covers them together.
  EXPECT_TRUE(Box.Requests().empty());
}

}  // namespace
}  // namespace oss::test
