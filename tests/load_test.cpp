// Many host threads calling a mix of the operations against the simulated box at once: every
// call succeeds. A box that is up and answering never makes a call fail, however the
// connections of the threads meet its closing of idle ones.
//
// Bounded here to a few seconds; OSS_LOAD_SECONDS and OSS_LOAD_THREADS make a longer or wider
// run of the same (tests/bench/load_stress.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DebugCapture.h"
#include "SimBox.h"
#include "SimBoxStorage.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using TClock = std::chrono::steady_clock;

int EnvInt(const char* AName, int ADefault) {
  const char* value = std::getenv(AName);
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : ADefault;
}

// What went wrong, by operation and outcome, with how often.
class TFailures {
 public:
  void Add(const std::string& AWhat) {
    std::lock_guard<std::mutex> lock(FLock);
    ++FCounts[AWhat];
  }
  std::map<std::string, int> Counts() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCounts;
  }

 private:
  mutable std::mutex FLock;
  std::map<std::string, int> FCounts;
};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    WriteFile(UploadFile, "G0 X1\n");
    WriteFile(TaskFile, "0\nSECTION\n2\nENTITIES\n");
  }

  // One call of the mix, number `AN` of thread `AThread`; a failure is noted.
  void Call(int AThread, int AN) {
    const auto check = [&](const char* AOp, const TOssResult& AResult) {
      if (AResult.Code != 0)
        Failures.Add(std::string(AOp) + ": " + std::to_string(AResult.Code) + " " + AResult.Msg);
    };
    const std::string& task = TSimTasks::DemoUuids()[static_cast<size_t>(AN) % 3];
    TOssResult r;
    switch (AN % 8) {
      case 0:
        if (Svc->GetOrgCode().empty()) Failures.Add("GetOrgCode: empty");
        break;
      case 1:
        Svc->ListPath("/", r);
        check("ListPath", r);
        break;
      case 2:
        Svc->GetTaskDetail(task, true, r);
        check("GetTaskDetail", r);
        break;
      case 3:
        Svc->GetTaskList(10, 1, r);
        check("GetTaskList", r);
        break;
      case 4: {
        const std::string local = Out.Path() + "/" + std::to_string(AThread) + "-" +
                                  std::to_string(AN) + ".txt";
        Svc->DownloadFile(TSimStorage::kDemoUuid, local, true, r);
        check("DownloadFile", r);
        std::filesystem::remove(local);
        break;
      }
      case 5:
        Svc->UploadFile(UploadFile, "/load/" + std::to_string(AThread), nullptr, true, true, r);
        check("UploadFile", r);
        break;
      case 6:
        Svc->ResolveTask(task, std::make_unique<TTaskResultList>(
                                   TTaskResultList{{"g1", "", 1, 1, 0, 90, 1}}), r);
        check("ResolveTask", r);
        break;
      case 7: {
        // A task made and taken away again, so that the box's list keeps its size.
        Svc->NewTask(TaskFile, "Load", false, r);
        check("NewTask", r);
        if (r.Code != 0) break;
        const std::string made = DataOf(r).value("uuid", "");
        Svc->RemoveTask(made, r);
        check("RemoveTask", r);
        break;
      }
    }
  }

  TDebugCapture Debug;  // outlives the service and its report thread
  TLibraryEnv Env;
  TTempDir Dir;
  TTempDir Out;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TIntfRef<TCorvelSvc> Svc;
  std::string UploadFile = Dir.Path() + "/part.nc";
  std::string TaskFile = Dir.Path() + "/part.dxf";
  TFailures Failures;
};

TEST_F(LoadTest, EveryCallOfManyThreadsSucceeds) {
  const int threads = EnvInt("OSS_LOAD_THREADS", 64);
  const auto runFor = std::chrono::seconds(EnvInt("OSS_LOAD_SECONDS", 3));
  const TClock::time_point start = TClock::now();
  std::atomic<int> calls{0};
  std::atomic<int> reports{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int n = t; TClock::now() - start < runFor; ++n) {
        Call(t, n);
        ++calls;
        // Finish reports go out one at a time from the report thread: queue them no faster
        // than it sends, one each 20 ms.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
        int queued = reports.load();
        if (queued < elapsed.count() / 20 && reports.compare_exchange_strong(queued, queued + 1))
          Svc->NotifyResultFinished(TSimTasks::DemoUuids()[0], "R" + std::to_string(queued), 5);
      }
    });
  }
  for (auto& t : pool) t.join();
  // Every report queued has gone out before the failures are read.
  EXPECT_TRUE(Box.WaitForRequests("task/finishResult", static_cast<size_t>(reports.load()),
                                  std::chrono::seconds(60)));
  for (const std::string& line : Debug.Lines())
    if (line.find("exception") != std::string::npos) Failures.Add(line);
  const auto failures = Failures.Counts();
  int failed = 0;
  for (const auto& [what, count] : failures) {
    ADD_FAILURE() << count << " x " << what;
    failed += count;
  }
  std::printf("%d calls and %d reports on %d threads, %d failed\n", calls.load(), reports.load(),
              threads, failed);
  EXPECT_GT(calls.load(), threads);
}

}  // namespace
}  // namespace oss::test
