// Every request that changes the box reaches it once. The box reads each such request and
// closes the connection without an answer, right after another request has left a
// connection open on the same handle: the request arrives once, and the call ends as it
// does when the exchange fails on a new connection. The next call goes on as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DebugCapture.h"
#include "SimBox.h"
#include "SimBoxTasks.h"
#include "SimBoxUpload.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

// What libcurl says when a connection ends where the answer should begin.
const std::string kNoAnswer = "Empty reply from server";

class RequestOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    WriteFile(Part, "G0 X1\n");
    Box.ClearRequests();
  }

  static std::string Outcome(const TOssResult& AResult) {
    return std::to_string(AResult.Code) + " " + AResult.Msg;
  }

  TDebugCapture Debug;  // outlives the service and its report thread
  TLibraryEnv Env;
  TTempDir Dir;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TIntfRef<TCorvelSvc> Svc;
  std::string Part = Dir.Path() + "/part.nc";
};

TEST_F(RequestOnceTest, ARequestThatChangesTheBoxIsSentOnce) {
  const std::string task = TSimTasks::DemoUuids()[0];
  const auto warmApi = [this] { EXPECT_FALSE(Svc->GetOrgCode().empty()); };
  const auto upload = [this] {
    TOssResult r;
    Svc->UploadFile(Part, "/once", nullptr, false, true, r);
    return Outcome(r);
  };
  struct TCase {
    const char* Name;
    const char* Method;
    std::string Path;  // the request that goes unanswered
    int Port;
    std::function<void()> Warm;  // leaves a connection open on the handle
    std::function<std::string()> Call;
    std::string Expected;
  };
  const TCase cases[] = {
      {"folder operation", "POST", "view/mkdir", kSimApiPort, warmApi,
       [this] {
         TOssResult r;
         Svc->MakeDir("/once", r);
         return Outcome(r);
       },
       "17 " + kNoAnswer},
      {"task command", "POST", "task/move", kSimApiPort, warmApi,
       [&] {
         TOssResult r;
         Svc->MoveTask(task, 1, true, r);
         return Outcome(r);
       },
       "17 " + kNoAnswer},
      {"task creation", "POST", "task/newTask", kSimApiPort, warmApi,
       [this] {
         TOssResult r;
         Svc->NewTaskEx(Part, "Once", "ID-1", "tag", 1, false, "steel", 1.5, r);
         return Outcome(r);
       },
       "17 " + kNoAnswer},
      {"resolve", "POST", "task/resolve", kSimApiPort, warmApi,
       [&] {
         TOssResult r;
         Svc->ResolveTask(
             task, std::make_unique<TTaskResultList>(TTaskResultList{{"g1", "", 1, 1, 0, 9, 1}}),
             r);
         return Outcome(r);
       },
       "17 " + kNoAnswer},
      {"part report", "POST", "task/finishPart", kSimApiPort, warmApi,
       [&] {
         Svc->NotifyPartFinished(task, "R1", "P1");
         return Debug.WaitForPrefix("Notify corvel exception: ", std::chrono::seconds(30));
       },
       "Notify corvel exception: " + kNoAnswer},
      {"result report", "POST", "task/finishResult", kSimApiPort, warmApi,
       [&] {
         Svc->NotifyResultFinished(task, "R1", 7);
         return Debug.WaitForPrefix("Notify corvel exception: ", std::chrono::seconds(30));
       },
       "Notify corvel exception: " + kNoAnswer},
      {"upload token", "POST", "oss/upload", kSimApiPort, warmApi, upload,
       "6 Unable to get upload token from server."},
      {"upload notice", "POST", "oss/uploaded", kSimApiPort, warmApi,
       [this] {
         return std::string(Svc->NotifyUploaded("a11ced00000000000000000000000001", "/once/part.nc",
                                                  true)
                                ? "true"
                                : "false");
       },
       "false"},
      // The upload before leaves its storage connection open on the handle.
      {"PUT to storage", "PUT", "", kSimStoragePort,
       [&] {
         EXPECT_EQ(upload(), "0 File upload success.");
         TSimUploads::Of(Box).ScriptNextPut(TSimAnswer::Unanswered());
       },
       upload, "17 " + kNoAnswer},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Path.empty()) Box.ScriptOnce(c.Method, c.Path, TSimAnswer::Unanswered(), c.Port);
    c.Warm();
    Box.ClearRequests();
    Debug.Clear();
    EXPECT_EQ(c.Call(), c.Expected);
    size_t arrived = 0;
    for (const TSimRequest& r : Box.Requests()) arrived += r.Method == c.Method && r.Port == c.Port;
    EXPECT_EQ(arrived, 1u);
    Box.ResetScripts();
  }
  // The next report goes out and is answered as if nothing had happened.
  Debug.Clear();
  Svc->NotifyResultFinished(task, "R2", 8);
  EXPECT_TRUE(Box.WaitForRequests("task/finishResult", 1));
  EXPECT_NE(Debug.WaitForPrefix("{", std::chrono::seconds(30)), "");
}

}  // namespace
}  // namespace oss::test
