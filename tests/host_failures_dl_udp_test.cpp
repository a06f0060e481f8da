// The sample host's failures, as a user meets them: each case sets up what the host finds (a
// stored address, boxes, announcements), runs one command line, and checks the exit status and
// what stderr says first, and what else it must say. A new case is one more row.
//
// The cases wait for the plug-in's own discovery (the no-box cases run one more of the host's),
// so they hold UDP port 7777 and run one at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "SimBox.h"
#include "SimBoxAnnounce.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using namespace std::chrono_literals;

// What the sample host finds around it: its settings and whatever a case starts for it.
class THostWorld {
 public:
  // The host's stored address (the file that the sample host's service reads).
  void StoreAddress(const std::string& AIp) {
    FEnv.WriteServerInfoOf("osshost", {AIp, "http://" + AIp + ":8091/"});
  }
  // A simulated box on LoopbackIp(`AIndex`).
  TSimBox& Box(int AIndex) {
    auto& box = FBoxes[AIndex];
    if (!box) box = std::make_unique<TSimBox>(LoopbackIp(AIndex));
    return *box;
  }
  // Announcements of a box named `AName` from LoopbackIp(`AIndex`), every 100 ms.
  void Announce(int AIndex, const std::string& AName) {
    auto announcer = std::make_unique<TSimAnnouncer>(LoopbackIp(AIndex));
    announcer->StartFlood(TSimAnnouncer::BoxPayload(AName), 100ms);
    FAnnouncers.push_back(std::move(announcer));
  }
  // An environment variable of the host's, for the case's life.
  void SetEnv(const std::string& AName, const std::string& AValue) {
    FVars.push_back(std::make_unique<TScopedEnv>(AName, AValue));
  }

 private:
  TLibraryEnv FEnv;  // temporary settings; the remote-control host is LoopbackIp(3)
  TTempDir FDebug;
  TScopedEnv FDebugEnv{"OSS_DEBUG_OUTPUT", FDebug.Path() + "/debug.log"};
  std::map<int, std::unique_ptr<TSimBox>> FBoxes;
  std::vector<std::unique_ptr<TSimAnnouncer>> FAnnouncers;
  std::vector<std::unique_ptr<TScopedEnv>> FVars;
};

struct TFailureCase {
  const char* Name;  // the test's name
  std::function<void(THostWorld&)> Setup;
  std::string Args;
  int ExitCode;
  // In the texts below "{0}" to "{3}" stand for LoopbackIp(0) to LoopbackIp(3).
  std::string FirstLine;              // the first line of stderr, exact
  std::vector<std::string> AlsoSays;  // lines stderr must hold after it, in this order
};

// Names a case in a test's failure message by its name alone.
void PrintTo(const TFailureCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

std::string Filled(std::string AText) {
  for (int i = 0; i < 4; ++i) {
    const std::string mark = "{" + std::to_string(i) + "}";
    for (size_t at; (at = AText.find(mark)) != std::string::npos;)
      AText.replace(at, mark.size(), LoopbackIp(i));
  }
  return AText;
}

const std::string kNoBox = "osshost: no box located within 10 s";
const std::string kSeeHelp = "osshost: \"osshost --help\" lists the commands and their arguments";

const TFailureCase kCases[] = {
    {"NoBoxAtTheStoredAddressAndNoneHeard",
     [](THostWorld& w) { w.StoreAddress(LoopbackIp(1)); }, "org-code", 1, kNoBox,
     {"osshost: stored address {1}: no answer on port 8091 within 100 ms",
      "osshost: discovery on UDP port 7777 heard no box"}},
    {"NoStoredAddressAndAHeardBoxThatDoesNotAnswer",
     [](THostWorld& w) { w.Announce(2, "ghost"); }, "ls /", 1, kNoBox,
     {"osshost: no stored address",
      "osshost: discovery heard {2} \"ghost\": no answer on port 8091 within 100 ms"}},
    {"BoxThatRefusesTheRequest",
     [](THostWorld& w) {
       w.StoreAddress(w.Box(0).Ip());
       w.Box(0).Script("GET", "token/orgCode", TSimAnswer::NotJson(500));
     },
     "org-code", 1, "osshost: the box at {0} gave no organisation code (it refused, or its answer "
                    "held none)",
     {}},
    {"BoxThatHandsOutNoToken",
     [](THostWorld& w) { w.Box(2).SetToken(""); }, "select {2}", 1,
     "osshost: {2} answers on port 8091 but gave no token: it is stored, but not used", {}},
    {"SelectionWhereNothingAnswers", [](THostWorld&) {}, "select {1}", 1,
     "osshost: \"{1}\": no answer on port 8091 within 100 ms (or no IPv4 address); the former "
     "box stays in use",
     {}},
    {"UsageErrorNamesTheMistakeAndPointsAtHelp", [](THostWorld&) {}, "check {0}", 2,
     "osshost: missing arguments: check IP PORT", {kSeeHelp}},
    {"UnknownCommand", [](THostWorld&) {}, "org", 2, "osshost: unknown command \"org\"",
     {kSeeHelp}},
};

class SampleHostFailure : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(SampleHostFailure, SaysWhy) {
  const TFailureCase& c = GetParam();
  THostWorld world;
  c.Setup(world);
  const THostRun run = RunSampleHost(OSS_HOST_PATH, Filled(c.Args));
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
  const std::vector<std::string> lines = run.ErrLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], Filled(c.FirstLine));
  // Each further line in its order, anywhere after the first.
  size_t at = 1;
  for (const std::string& want : c.AlsoSays) {
    while (at < lines.size() && lines[at] != Filled(want)) ++at;
    EXPECT_LT(at, lines.size()) << "stderr lacks \"" << Filled(want) << "\":\n" << run.Err;
  }
  // A failure prints no empty answer, and a usage mistake not the whole usage text.
  EXPECT_NE(run.Out.rfind('\n', 0), 0u) << "an empty line on stdout";
  if (c.ExitCode == 2) {
    EXPECT_EQ(lines.size(), 2u) << run.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleHostFailure, ::testing::ValuesIn(kCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The help names every command with what it does, the exit statuses and the environment.
TEST(SampleHostHelp, NamesCommandsExitStatusesAndEnvironment) {
  const THostRun run = RunSampleHost(OSS_HOST_PATH, "--help");
  EXPECT_EQ(run.ExitCode, 0);
  for (const char* text : {"exit status:", "  2  a usage mistake", "OSS_REMOTE_CONTROL_IP",
                           "OSS_DEBUG_OUTPUT", "  org-code\n      the box's organisation code\n",
                           "  rc SECONDS\n      open the remote-control channel"})
    EXPECT_THAT(run.Out, ::testing::HasSubstr(text));
  // Every command line of the usage is followed by its description.
  std::istringstream in(run.Out.substr(run.Out.find("commands:\n")));
  std::string line, previous;
  std::getline(in, line);
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
    if (line.rfind("      ", 0) != 0 && !previous.empty() && previous.rfind("      ", 0) != 0) {
      ADD_FAILURE() << "no description for \"" << previous << "\"";
    }
    previous = line;
  }
  EXPECT_EQ(previous.rfind("      ", 0), 0u) << "no description for \"" << previous << "\"";
}

}  // namespace
}  // namespace oss::test
