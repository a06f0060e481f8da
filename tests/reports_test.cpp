// Finish reports against the simulated box: the queries on the wire, one report at a time in
// queue order, the address taken when a report is queued, one try per report whatever the
// box does, one report thread per service, and what the service's release does with reports
// still queued.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DebugCapture.h"
#include "Fifo.h"
#include "HttpRequest.h"
#include "NotifyFinishThread.h"
#include "SimBox.h"
#include "SimBoxReports.h"
#include "TestSupport.h"
#include "Thread.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TReport = TSimReports::TReport;

const std::string kNotifyException = "Notify corvel exception: ";

// The /proc folders of this process's threads that carry the report thread's name.
std::vector<std::filesystem::path> ReportThreadTasks() {
  std::vector<std::filesystem::path> tasks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "corvel-reports") tasks.push_back(task.path());
  }
  return tasks;
}

int ReportThreads() { return static_cast<int>(ReportThreadTasks().size()); }

// The processor time a thread has used so far (user and system), from its /proc folder; -1
// when it cannot be read.
std::chrono::milliseconds CpuTimeOf(const std::filesystem::path& ATask) {
  std::ifstream file(ATask / "stat");
  std::string stat;
  std::getline(file, stat);
  // The fields after the name in parentheses: state (3), ..., utime (14), stime (15).
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds(-1);
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long long ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n)
    if (n >= 14) ticks += std::stoll(field);
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
  }
  void TearDown() override {
    Svc.reset();
    platform::SetHttpFactoryAvailable(true);
    platform::SetThreadStartAvailable(true);
  }

  int CountLines(const std::function<bool(const std::string&)>& AMatch) {
    int n = 0;
    for (const std::string& line : Debug.Lines()) n += AMatch(line) ? 1 : 0;
    return n;
  }
  int CountLinesStartingWith(const std::string& APrefix) {
    return CountLines([&](const std::string& l) { return l.rfind(APrefix, 0) == 0; });
  }

  // The result identifiers of the reports received, in order of arrival.
  std::vector<std::string> ReceivedResults() {
    std::vector<std::string> out;
    for (const TReport& r : Reports.Received()) out.push_back(r.Request.Param("resultGuid"));
    return out;
  }

  TDebugCapture Debug;  // outlives the service and its report thread
  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimReports& Reports = TSimReports::Of(Box);
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(ReportsTest, EachReportGoesOutAsItsExactQuery) {
  struct TCase {
    const char* Name;
    std::function<void(TCorvelSvc&)> Call;
    std::string Path;
    std::string Query;  // up to the seed's value
    std::string ResultGuid;
    std::string PartGuid;  // decoded; empty: no partGuid member
  };
  const TCase cases[] = {
      {"result", [](TCorvelSvc& s) { s.NotifyResultFinished("T1", "R1", 42); },
       "/task/finishResult", "uuid=T1&resultGuid=R1&timeSecs=42&seed=", "R1", ""},
      {"negative time", [](TCorvelSvc& s) { s.NotifyResultFinished("T1", "R1", -7); },
       "/task/finishResult", "uuid=T1&resultGuid=R1&timeSecs=-7&seed=", "R1", ""},
      {"part", [](TCorvelSvc& s) { s.NotifyPartFinished("T1", "R1", "P1"); }, "/task/finishPart",
       "uuid=T1&resultGuid=R1&partGuid=P1&seed=", "R1", "P1"},
      // The kind is told by the part identifier alone.
      {"empty part: a result of 0 s", [](TCorvelSvc& s) { s.NotifyPartFinished("T1", "R1", ""); },
       "/task/finishResult", "uuid=T1&resultGuid=R1&timeSecs=0&seed=", "R1", ""},
      {"braces: raw in uuid, encoded in the identifiers",
       [](TCorvelSvc& s) { s.NotifyPartFinished("{T-1}", "{R-1}", "{P 1}"); }, "/task/finishPart",
       "uuid={T-1}&resultGuid=%7BR-1%7D&partGuid=%7BP%201%7D&seed=", "{R-1}", "{P 1}"},
      {"UTF-8 and query marks",
       [](TCorvelSvc& s) { s.NotifyResultFinished("T1", "\xC3\xA9&=#%+", 2147483647); },
       "/task/finishResult", "uuid=T1&resultGuid=%C3%A9%26%3D%23%25%2B&timeSecs=2147483647&seed=",
       "\xC3\xA9&=#%+", ""},
  };
  Reports.SetAnswer(TSimAnswer::Bytes("answer of the box", "text/plain"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reports.Clear();
    Debug.Clear();
    c.Call(*Svc.get());
    ASSERT_TRUE(Reports.WaitForReports(1));
    const TSimRequest r = Reports.Received()[0].Request;
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Path, c.Path);
    ASSERT_EQ(r.RawQuery.rfind(c.Query, 0), 0u) << r.RawQuery;
    const std::string seed = r.RawQuery.substr(c.Query.size());
    ASSERT_FALSE(seed.empty());
    ASSERT_EQ(seed.find_first_not_of("0123456789"), std::string::npos) << seed;
    EXPECT_LE(std::stoi(seed), 9999);
    EXPECT_EQ(r.Param("resultGuid"), c.ResultGuid);
    EXPECT_EQ(r.HasParam("partGuid"), !c.PartGuid.empty());
    EXPECT_EQ(r.Param("partGuid"), c.PartGuid);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_TRUE(r.Body.empty());
    // The answer's whole text goes to the debug output, and nothing else.
    EXPECT_TRUE(Debug.WaitForLine("answer of the box", 0, 5s));
    EXPECT_EQ(Debug.Lines().size(), 1u);
  }
}

TEST_F(ReportsTest, TheHostsCallDoesNotWaitForTheBox) {
  Reports.SetAnswer(TSimAnswer::Ok(nullptr).After(2s));
  Svc->NotifyResultFinished("T", "in flight", 0);
  ASSERT_TRUE(Reports.WaitForReports(1));
  // Twenty calls while that report waits two seconds for its answer.
  const auto start = TClock::now();
  for (int i = 0; i < 20; ++i) Svc->NotifyResultFinished("T", "R" + std::to_string(i), i);
  EXPECT_LT(TClock::now() - start, 1s);
  EXPECT_EQ(Reports.Received().size(), 1u);
}

TEST_F(ReportsTest, TenReportsGoOutInQueueOrderOneAtATime) {
  constexpr auto kAnswerDelay = 100ms;
  Reports.SetAnswer(TSimAnswer::Ok(nullptr).After(kAnswerDelay));
  std::vector<std::string> queued;
  for (int i = 0; i < 10; ++i) {
    queued.push_back("R" + std::to_string(i));
    if (i % 2 == 0)
      Svc->NotifyResultFinished("T", queued.back(), i);
    else
      Svc->NotifyPartFinished("T", queued.back(), "P" + std::to_string(i));
  }
  ASSERT_TRUE(Reports.WaitForReports(10, 20s));
  EXPECT_EQ(ReceivedResults(), queued);
  // Each report left only after the box had answered the one before.
  const auto received = Reports.Received();
  for (size_t i = 1; i < received.size(); ++i)
    EXPECT_GE(received[i].Arrived - received[i - 1].Arrived, kAnswerDelay) << i;
  EXPECT_TRUE(WaitUntil([&] { return Svc->TaskFinishFIFO().Empty(); }));
}

TEST_F(ReportsTest, AReportGoesToTheAddressOfTheMomentItWasQueued) {
  TSimBox other(LoopbackIp(1));
  TSimReports& otherReports = TSimReports::Of(other);
  Reports.SetAnswer(TSimAnswer::Ok(nullptr).After(500ms));

  Svc->NotifyResultFinished("T", "first", 1);
  ASSERT_TRUE(Reports.WaitForReports(1));
  Svc->NotifyResultFinished("T", "second", 2);  // queued behind the one in flight
  ASSERT_TRUE(Svc->SelectServerIp(LoopbackIp(1)));
  Svc->NotifyResultFinished("T", "third", 3);

  ASSERT_TRUE(otherReports.WaitForReports(1));
  EXPECT_EQ(ReceivedResults(), (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(otherReports.Received().size(), 1u);
  EXPECT_EQ(otherReports.Received()[0].Request.Param("resultGuid"), "third");
}

// Whatever the box answers counts as done: the text is logged and the report is not tried
// again, so the next reports follow without a repeat.
TEST_F(ReportsTest, AnErrorAnswerIsLoggedAndNotRetried) {
  Reports.SetAnswer(TSimAnswer::NotJson(500, "<html>boom</html>"));
  Svc->NotifyResultFinished("T", "R1", 1);
  Svc->NotifyPartFinished("T", "R2", "P2");
  ASSERT_TRUE(Reports.WaitForReports(2));
  Reports.SetAnswer(TSimAnswer::Ok(nullptr));
  Svc->NotifyResultFinished("T", "R3", 3);
  ASSERT_TRUE(Reports.WaitForReports(3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ReceivedResults(), (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(CountLines([](const std::string& l) { return l == "<html>boom</html>"; }), 2);
  EXPECT_EQ(CountLinesStartingWith(kNotifyException), 0);
}

TEST_F(ReportsTest, WithoutARequestObjectAReportIsDroppedSilently) {
  platform::SetHttpFactoryAvailable(false);
  for (const char* r : {"lost-1", "lost-2", "lost-3"}) Svc->NotifyResultFinished("T", r, 1);
  // Once the last is popped, the first two have had their one try.
  ASSERT_TRUE(WaitUntil([&] { return Svc->TaskFinishFIFO().Empty(); }));
  platform::SetHttpFactoryAvailable(true);
  Svc->NotifyResultFinished("T", "sent", 1);
  ASSERT_TRUE(WaitUntil([&] {
    const auto got = ReceivedResults();
    return !got.empty() && got.back() == "sent";
  }));
  for (const std::string& r : ReceivedResults()) {
    EXPECT_NE(r, "lost-1");
    EXPECT_NE(r, "lost-2");
  }
  EXPECT_EQ(CountLinesStartingWith(kNotifyException), 0);
  EXPECT_EQ(CountLinesStartingWith("Create or erase http request error: "), 0);
}

TEST_F(ReportsTest, TwoFirstReportsAtOnceMakeOneThread) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TIntfRef<TCorvelSvc> svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(svc);
    Reports.Clear();
    EXPECT_EQ(ReportThreads(), 0);  // none before the first report
    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (int h = 0; h < 2; ++h) {
      hosts.emplace_back([&, h] {
        while (!go.load()) std::this_thread::yield();
        svc->NotifyResultFinished("T", "R" + std::to_string(h), h);
      });
    }
    go.store(true);
    for (auto& t : hosts) t.join();
    ASSERT_TRUE(Reports.WaitForReports(2));
    // A thread takes its name as it starts: give a second one time to show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReportThreads(), 1);
    svc.reset();
    EXPECT_EQ(ReportThreads(), 0);
  }
}

// Once its report has gone, the thread pauses between its looks at the empty queue rather
// than keeping a processor busy for the rest of the service's life.
TEST_F(ReportsTest, AnIdleReportThreadRests) {
  Svc->NotifyPartFinished("T", "R", "P");
  ASSERT_TRUE(Reports.WaitForReports(1));
  // Its answer logged, the report thread is done with it.
  ASSERT_TRUE(WaitUntil(
      [&] { return CountLines([](const std::string& l) { return l.find("\"OK\"") != l.npos; }); }));
  const std::vector<std::filesystem::path> tasks = ReportThreadTasks();
  ASSERT_EQ(tasks.size(), 1u);

  const auto wall = TClock::now();
  const auto cpu = CpuTimeOf(tasks[0]);
  std::this_thread::sleep_for(1s);
  const auto idleCpu = CpuTimeOf(tasks[0]) - cpu;
  const auto idleWall = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - wall);
  ASSERT_GE(cpu.count(), 0);
  // A thread that never rests takes most of a processor, even on a busy machine; a rested one
  // a few milliseconds a second, under a sanitizer too.
  EXPECT_LT(idleCpu * 5, idleWall) << idleCpu.count() << " ms of " << idleWall.count() << " ms";
}

// The release waits for the report in flight and frees the queued ones unsent (the leak
// check of the sanitizer build sees to "freed").
TEST_F(ReportsTest, ReleaseEndsTheReportInFlightAndDropsTheQueuedOnes) {
  Reports.SetAnswer(TSimAnswer::Bytes("late answer", "text/plain").After(1s));
  for (int i = 0; i < 6; ++i) Svc->NotifyPartFinished("T", "R" + std::to_string(i), "P");
  ASSERT_TRUE(Reports.WaitForReports(1));
  Svc.reset();
  // The one in flight was answered before the release returned.
  EXPECT_EQ(CountLines([](const std::string& l) { return l == "late answer"; }), 1);
  EXPECT_EQ(ReportThreads(), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ReceivedResults(), (std::vector<std::string>{"R0"}));
}

TEST_F(ReportsTest, AThreadThatCannotStartIsTriedAgainByTheNextReport) {
  platform::SetThreadStartAvailable(false);
  EXPECT_NO_THROW(Svc->NotifyResultFinished("T", "R1", 1));
  platform::SetThreadStartAvailable(true);
  EXPECT_EQ(CountLinesStartingWith("Can not start the finish report thread: "), 1);
  EXPECT_FALSE(Svc->TaskFinishFIFO().Empty());  // still queued
  EXPECT_EQ(ReportThreads(), 0);

  Svc->NotifyResultFinished("T", "R2", 2);
  ASSERT_TRUE(Reports.WaitForReports(2));
  EXPECT_EQ(ReceivedResults(), (std::vector<std::string>{"R1", "R2"}));
}

// A box that takes the request and never answers: the receive limit ends the try with an
// exception line, and the next report goes out. Takes about ten seconds.
TEST_F(ReportsTest, SlowBoxThatNeverAnswersIsGivenUpAtTheReceiveLimit) {
  Reports.NeverAnswer();
  Svc->NotifyResultFinished("T", "unanswered", 1);
  ASSERT_TRUE(Reports.WaitForReports(1));
  Reports.SetAnswer(TSimAnswer::Ok(nullptr));
  Svc->NotifyResultFinished("T", "next", 2);
  ASSERT_TRUE(Reports.WaitForReports(2, 40s));
  const auto received = Reports.Received();
  const auto waited = received[1].Arrived - received[0].Arrived;
  EXPECT_GE(waited, 5s);
  EXPECT_LE(waited, 30s);
  EXPECT_EQ(CountLinesStartingWith(kNotifyException), 1);
  EXPECT_EQ(ReceivedResults(), (std::vector<std::string>{"unanswered", "next"}));
}

}  // namespace
}  // namespace oss::test
