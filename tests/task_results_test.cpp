// Task results against the simulated box: the resolve body with the results text inside it,
// the answers, and the list that the host hands over, which must end inside the call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace {

// The block whose release the test waits for, and whether it has been released. The global
// operators below let a test see a list freed before the call that took it has returned.
std::atomic<void*> gWatched{nullptr};
// The test clears this flag before it arms gWatched, so a release noted in one case cannot pass
// for the release expected in the next.
std::atomic<bool> gWatchedFreed{false};

// Compares addresses only. The null check matters because gWatched is null while nothing is
// watched, and deleting a null pointer would otherwise count as a hit. The operators serve the
// whole process and may run on any thread, hence the atomics.
void NoteFree(void* APtr) {
  if (APtr && APtr == gWatched.load()) gWatchedFreed.store(true);
}

}  // namespace

// The replacements pair malloc with free throughout; the compiler cannot see that once it
// has inlined them into the standard allocators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t ASize) {
  // malloc(0) may return null, which would look like exhausted memory here, so a request for
  // nothing still asks for one byte.
  if (void* p = std::malloc(ASize ? ASize : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t ASize) { return ::operator new(ASize); }
// The nothrow forms report exhaustion by returning null instead of throwing.
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return std::malloc(ASize ? ASize : 1);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return std::malloc(ASize ? ASize : 1);
}
// The other delete forms all forward here, so one hook sees every release made through them. The
// address is noted before free, while it still belongs to the block; afterwards malloc could hand
// it out again.
void operator delete(void* APtr) noexcept {
  NoteFree(APtr);
  std::free(APtr);
}
void operator delete[](void* APtr) noexcept { ::operator delete(APtr); }
// free needs no size, so the sized forms drop it; the compiler may choose them when it deletes an
// object of known type, and they must reach the same hook.
void operator delete(void* APtr, std::size_t) noexcept { ::operator delete(APtr); }
void operator delete[](void* APtr, std::size_t) noexcept { ::operator delete(APtr); }
void operator delete(void* APtr, const std::nothrow_t&) noexcept { ::operator delete(APtr); }
void operator delete[](void* APtr, const std::nothrow_t&) noexcept { ::operator delete(APtr); }
#pragma GCC diagnostic pop

namespace oss::test {
namespace {

using nlohmann::json;

const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";
const std::string kNoRequest = "Can not abtain network resource from system.";

// The named parameter gives the braced rows a type, which make_unique could not deduce from the
// braces themselves.
std::unique_ptr<TTaskResultList> List(std::initializer_list<TTaskResult> AResults) {
  return std::make_unique<TTaskResultList>(AResults);
}

// Members are built in the order of declaration and destroyed in reverse: Ip must exist before the
// Box that takes it, and Svc lets go of the service while Box and Env still stand.
class TaskResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    // Drops whatever the creation of the service sent, so that a test counts only its own
    // requests.
    Box.ClearRequests();
  }
  // The factory switch lies outside the fixture, so it is turned on again even if a test ends
  // early with it off.
  void TearDown() override { platform::SetHttpFactoryAvailable(true); }

  // Code starts at -1, so a call that leaves the result untouched cannot be taken for success,
  // which is 0. The list moves into the service and is not available to the caller afterwards.
  TOssResult Resolve(const std::string& AUuid, std::unique_ptr<TTaskResultList> AList) {
    TOssResult result;
    result.Code = -1;
    Svc->ResolveTask(AUuid, std::move(AList), result);
    return result;
  }

  // Only the POSTs of results; token requests go to another path and are counted separately.
  std::vector<TSimRequest> Sent() const { return Box.RequestsTo("task/resolve", "POST"); }

  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TIntfRef<TCorvelSvc> Svc;
  const std::string Task = TSimTasks::DemoUuids()[1];
};

TEST_F(TaskResultsTest, ResultsTravelAsTextInsideTheBody) {
  // The fields of a row stand in the order guid, thumbnail, curveLength, moveLength, pierceCount,
  // estimateTimeSecs, amount. The negative pierceCount shows that the sign survives.
  const TOssResult r = Resolve(
      Task, List({{"g\"1", "thumb\\1.png", 1200, 340, -3, 95, 2}, {"g2", "", 0, 0, 0, 0, 0}}));
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(r.Msg, "");
  EXPECT_EQ(DataOf(r), json({{"uuid", Task}, {"resultCount", 2}}));

  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].RawQuery, "");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  const json body = sent[0].BodyJson();
  ASSERT_TRUE(body.is_object()) << sent[0].Body;
  // Exactly uuid, accessToken and taskContentStr; a further member would fail here.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["uuid"], Task);
  EXPECT_EQ(body["accessToken"], Box.Token());
  // A text, not a nested object; its quotation marks and backslashes escaped twice on the wire.
  ASSERT_TRUE(body["taskContentStr"].is_string());
  // The guid g"1 becomes g\"1 in the inner text. Escaping that text again turns the backslash into
  // two and the quotation mark into \", which gives g\\\"1.
  EXPECT_NE(sent[0].Body.find(R"(\"guid\":\"g\\\"1\")"), std::string::npos) << sent[0].Body;
  // The single backslash of the thumbnail doubles twice: one, then two, then four.
  EXPECT_NE(sent[0].Body.find(R"(\"thumbnail\":\"thumb\\\\1.png\")"), std::string::npos)
      << sent[0].Body;
  // The text is parsed a second time, so the comparison does not depend on the order of the
  // members.
  const json content = json::parse(body["taskContentStr"].get<std::string>());
  const json expected = {{"results",
                          {{{"guid", "g\"1"},
                            {"thumbnail", "thumb\\1.png"},
                            {"curveLength", 1200},
                            {"moveLength", 340},
                            {"pierceCount", -3},
                            {"estimateTimeSecs", 95},
                            {"amount", 2}},
                           {{"guid", "g2"},
                            {"thumbnail", ""},
                            {"curveLength", 0},
                            {"moveLength", 0},
                            {"pierceCount", 0},
                            {"estimateTimeSecs", 0},
                            {"amount", 0}}}}};
  EXPECT_EQ(content, expected);
  for (const json& item : content["results"]) {
    EXPECT_EQ(item.size(), 7u);
    // json compares -3 and -3.0 as equal, so the integer type needs its own check.
    EXPECT_TRUE(item["pierceCount"].is_number_integer());
  }
  EXPECT_EQ(TSimTasks::Of(Box).Find(Task)->at("results"), expected["results"]);
}

// An empty list is a valid value and is posted, unlike a null one, which ends with code 17 before
// any POST.
TEST_F(TaskResultsTest, EmptyListAndEmptyUuidStillGoOut) {
  struct TCase {
    const char* Name;
    std::string Uuid;
    int Code;
    std::string Msg;
  };
  const TCase cases[] = {
      {"empty list", Task, 0, ""},
      // The box knows no task without a uuid: its refusal comes back.
      {"empty uuid", "", 15, "Task not found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    const TOssResult r = Resolve(c.Uuid, List({}));
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].BodyJson()["uuid"], c.Uuid);
    EXPECT_EQ(sent[0].BodyJson()["taskContentStr"], R"({"results":[]})");
  }
}

// The 17 must come from the call itself, as Resolve starts with -1. The wording of the message is
// left open.
TEST_F(TaskResultsTest, NoListIsCode17WithoutPost) {
  const TOssResult r = Resolve(Task, nullptr);
  EXPECT_EQ(r.Code, 17);
  EXPECT_FALSE(r.Msg.empty());
  EXPECT_EQ(DataOf(r), json::object());
  EXPECT_TRUE(Sent().empty());
}

// Success needs a data value: false counts as one, while an envelope with status 0 but no data
// gives code 15 with the box's own message. A 404 also gives 15, even when its body is not JSON.
TEST_F(TaskResultsTest, AnswersBecomeResults) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
    int Code;
    std::string Msg;
    json Data;
  };
  const TCase cases[] = {
      {"data", TSimAnswer::Ok({{"done", true}}), 0, "", {{"done", true}}},
      {"data false", TSimAnswer::Ok(false), 0, "", false},
      {"no data", TSimAnswer::Envelope(0, "OK"), 15, "OK", json::object()},
      {"refused", TSimAnswer::Envelope(2, "Task is locked"), 15, "Task is locked", json::object()},
      // Unlike the task creation, an answer that is not JSON is an exception here.
      {"not JSON", TSimAnswer::NotJson(), 17, "The answer of corvel is not JSON.", json::object()},
      {"404 with a body", TSimAnswer::NotJson(404, "Not Found"), 15, "Not Found", json::object()},
      {"404 without a body", TSimAnswer::Empty(404), 15, "", json::object()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ScriptOnce("POST", "task/resolve", c.Answer);
    const TOssResult r = Resolve(Task, List({{"g", "t", 1, 2, 3, 4, 5}}));
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(DataOf(r), c.Data);
  }
  Box.ScriptOnce("POST", "task/resolve", TSimAnswer::Dropped());
  const TOssResult dropped = Resolve(Task, List({}));
  EXPECT_EQ(dropped.Code, 17);
  EXPECT_FALSE(dropped.Msg.empty());
}

// A failed token request does not stop the call: the POST goes out with an empty accessToken and
// the refusal comes back as code 15.
TEST_F(TaskResultsTest, TokenIsFetchedOnceAndItsLackReported) {
  Box.ScriptOnce("GET", "token/new", TSimAnswer::Empty(500));
  const TOssResult refused = Resolve(Task, List({}));
  EXPECT_EQ(refused.Code, 15);
  EXPECT_EQ(refused.Msg, "Access token invalid.");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].BodyJson()["accessToken"], "");

  Box.ClearRequests();
  EXPECT_EQ(Resolve(Task, List({})).Code, 0);
  EXPECT_EQ(Resolve(Task, List({})).Code, 0);
  // The failed fetch was not kept, so the first of the two calls asks again; the second reuses its
  // token. That makes one token request for two POSTs.
  EXPECT_EQ(Box.RequestsTo("token/new").size(), 1u);
  EXPECT_EQ(Sent().size(), 2u);
}

// The list is gone when the call returns, whatever the outcome: checked inside the caller's
// statement, before a parameter left to the caller would be destroyed.
TEST_F(TaskResultsTest, ListIsReleasedInsideTheCallOnEveryPath) {
  // Without an Answer the box replies by itself or, with Ready or Factory off, is never asked.
  struct TCase {
    const char* Name;
    bool Ready;
    bool Factory;
    std::optional<TSimAnswer> Answer;
    int Code;
    std::string Msg;
  };
  const TCase cases[] = {
      {"not ready", false, true, std::nullopt, 1, kNotReady},
      {"no request object", true, false, std::nullopt, 7, kNoRequest},
      {"success", true, true, std::nullopt, 0, ""},
      {"refused", true, true, TSimAnswer::Envelope(1, "No"), 15, "No"},
      {"not JSON", true, true, TSimAnswer::NotJson(), 17, "The answer of corvel is not JSON."},
      {"broken exchange", true, true, TSimAnswer::Dropped(), 17, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    Svc->Config().SetReady(c.Ready);
    platform::SetHttpFactoryAvailable(c.Factory);
    if (c.Answer) Box.ScriptOnce("POST", "task/resolve", *c.Answer);
    auto list = List({{std::string(100, 'g'), std::string(100, 't'), 1, 2, 3, 4, 5}});
    // Cleared first, armed second, and only once the list exists: its address is the one to watch.
    // The strings have blocks of their own, which do not count.
    gWatchedFreed.store(false);
    gWatched.store(list.get());
    TOssResult r;
    // The comma runs the call first and then reads the flag within the same full expression. As
    // two statements, a parameter destroyed by the caller at the end of the first would also set
    // the flag, and the test would prove nothing.
    const bool freed = (Svc->ResolveTask(Task, std::move(list), r), gWatchedFreed.load());
    // Disarmed at once, since a later allocation may get the same address. The switches are put
    // back before the checks so that the next case starts clean.
    gWatched.store(nullptr);
    platform::SetHttpFactoryAvailable(true);
    Svc->Config().SetReady(true);
    EXPECT_TRUE(freed);
    EXPECT_EQ(r.Code, c.Code);
    // Code 17 with an empty Msg marks a case whose message text is not fixed; "not JSON" has the
    // same code but its text is compared.
    if (c.Code != 17 || !c.Msg.empty()) {
      EXPECT_EQ(r.Msg, c.Msg);
    }
    // These two outcomes come before any traffic, so not even a token request may have been sent.
    if (c.Code == 1 || c.Code == 7) {
      EXPECT_TRUE(Box.Requests().empty());
    }
  }
}

}  // namespace
}  // namespace oss::test
