// Task commands against the simulated box: what each of the four sends (the access token
// among it), how each reads the box's answers, and their effect on the box's task list.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using nlohmann::json;

// Compared in full, so a change of wording in the library shows up here as a failure.
const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";
const std::string kNoRequest = "Can not abtain network resource from system.";

using TCall = std::function<void(TCorvelSvc&, const std::string& AUuid, TOssResult&)>;

// One of the four operations, called with fixed further values, and the query members that
// follow "uuid" and "accessToken" for those values.
struct TTaskOp {
  // Name only labels failures, while Path is both the route to script on the box and the one to
  // look up among its requests.
  const char* Name;
  const char* Path;
  TCall Call;
  std::string Tail;
  bool GivesData;  // success hands the box's `data` to the host
};

// Tests also pick entries by position, such as kOps[2] for UnloadTask and kOps[3] for RemoveTask,
// so the order must stay. Each Tail has to match the fixed values in its lambda: MoveTask's 3 and
// true become "&index=3&relative=True".
const TTaskOp kOps[] = {
    {"MoveTask", "task/move",
     [](TCorvelSvc& s, const std::string& u, TOssResult& r) { s.MoveTask(u, 3, true, r); },
     "&index=3&relative=True", true},
    {"GetTaskDetail", "task/detail",
     [](TCorvelSvc& s, const std::string& u, TOssResult& r) { s.GetTaskDetail(u, false, r); },
     "&isBrief=False", true},
    {"UnloadTask", "task/unload",
     [](TCorvelSvc& s, const std::string& u, TOssResult& r) { s.UnloadTask(u, r); }, "", false},
    {"RemoveTask", "task/remove",
     [](TCorvelSvc& s, const std::string& u, TOssResult& r) { s.RemoveTask(u, r); }, "", false},
};

// Gives each test a box and a service of its own on this process's loopback address. The service
// has confirmed the box but holds no access token yet, so the first command that gets as far as
// sending also causes a token request.
class TaskCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The box has to be listening before the service starts, or the start-up finds nothing to
    // confirm and NewServiceAt returns null.
    Box = std::make_unique<TSimBox>(Ip);
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    // Drops what the start-up sent, so that tests can count requests from zero.
    Box->ClearRequests();
  }
  // The switch is not part of the fixture and would outlast it; a test that stopped with the
  // factory off would otherwise spoil the ones after it.
  void TearDown() override { platform::SetHttpFactoryAvailable(true); }

  // Starts from values that the operations are not expected to give, so a result left untouched
  // fails the checks instead of passing for a success.
  TOssResult Run(const TCall& ACall, const std::string& AUuid) {
    TOssResult result;
    result.Code = -1;
    result.Msg = "unset";
    ACall(*Svc.get(), AUuid, result);
    return result;
  }
  TSimTasks& Tasks() { return TSimTasks::Of(*Box); }
  const std::string& Demo(size_t AIndex) const { return TSimTasks::DemoUuids()[AIndex]; }

  // Members go in reverse order: the service first, then the box it talks to, and last the
  // environment with its temporary folders.
  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  std::unique_ptr<TSimBox> Box;
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(TaskCommandsTest, NothingIsSentWithoutABoxOrARequestObject) {
  for (const TTaskOp& op : kOps) {
    SCOPED_TRACE(op.Name);
    // The readiness check comes first; with it passed, the missing request object is the next
    // thing to stop the call, which gives code 7 instead of 1.
    Svc->Config().SetReady(false);
    TOssResult r = Run(op.Call, Demo(0));
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Msg, kNotReady);
    EXPECT_EQ(DataOf(r), json::object());

    Svc->Config().SetReady(true);
    platform::SetHttpFactoryAvailable(false);
    r = Run(op.Call, Demo(0));
    // Switched back before the checks, so the next operation starts with the factory available
    // again.
    platform::SetHttpFactoryAvailable(true);
    EXPECT_EQ(r.Code, 7);
    EXPECT_EQ(r.Msg, kNoRequest);
    EXPECT_EQ(DataOf(r), json::object());
  }
  // Not even the token was asked for.
  EXPECT_TRUE(Box->Requests().empty());
}

TEST_F(TaskCommandsTest, QueriesInTheirOrderWithIdentifiersAsTheyStand) {
  // Set before the first command, because the service keeps the token it fetches then and uses it
  // for the later cases.
  Box->SetToken("tok-1");
  const auto move = [](int32_t AIndex, bool ARelative) -> TCall {
    // Captures by value, since the returned call outlives the parameters of the lambda that made
    // it.
    return [=](TCorvelSvc& s, const std::string& u, TOssResult& r) {
      s.MoveTask(u, AIndex, ARelative, r);
    };
  };
  const auto detail = [](bool ABrief) -> TCall {
    return
        [=](TCorvelSvc& s, const std::string& u, TOssResult& r) { s.GetTaskDetail(u, ABrief, r); };
  };
  struct TCase {
    const char* Path;
    TCall Call;
    std::string Uuid;
    std::string Query;
  };
  // The two extreme indexes show that the full signed 32-bit range is written in plain decimal,
  // and the flags are spelled "True" and "False" with a capital. The last two cases would fail if
  // braces, "+" or "%" were percent-encoded.
  const TCase cases[] = {
      {"task/move", move(-1, false), "u-1", "uuid=u-1&accessToken=tok-1&index=-1&relative=False"},
      {"task/move", move(0, true), "u-1", "uuid=u-1&accessToken=tok-1&index=0&relative=True"},
      {"task/move", move(INT32_MIN, false), "u-1",
       "uuid=u-1&accessToken=tok-1&index=-2147483648&relative=False"},
      {"task/move", move(INT32_MAX, true), "u-1",
       "uuid=u-1&accessToken=tok-1&index=2147483647&relative=True"},
      {"task/detail", detail(true), "u-2", "uuid=u-2&accessToken=tok-1&isBrief=True"},
      {"task/detail", detail(false), "u-2", "uuid=u-2&accessToken=tok-1&isBrief=False"},
      {"task/unload", kOps[2].Call, "u-3", "uuid=u-3&accessToken=tok-1"},
      {"task/remove", kOps[3].Call, "u-4", "uuid=u-4&accessToken=tok-1"},
      // Not encoded: what a box identifier holds goes in as it is.
      {"task/detail", detail(false), "{B3B41A42-EC3A-4378-B73F-F2A3A2BB7F32}",
       "uuid={B3B41A42-EC3A-4378-B73F-F2A3A2BB7F32}&accessToken=tok-1&isBrief=False"},
      {"task/remove", kOps[3].Call, "a+b%41", "uuid=a+b%41&accessToken=tok-1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    Box->ClearRequests();
    Run(c.Call, c.Uuid);
    // Selected by path, because the first case also causes a token request, which would upset a
    // count of everything sent.
    const auto sent = Box->RequestsTo(c.Path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Method, "POST");
    EXPECT_EQ(sent[0].RawQuery, c.Query);
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].Body, "");
  }
}

TEST_F(TaskCommandsTest, TokenIsFetchedOnceBeforeTheFirstCommand) {
  TOssResult r = Run(kOps[0].Call, Demo(0));
  EXPECT_EQ(r.Code, 0) << r.Msg;
  r = Run(kOps[1].Call, Demo(0));
  EXPECT_EQ(r.Code, 0) << r.Msg;
  const auto sent = Box->Requests();
  // One token request and two commands: a second fetch would make four.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(TSimBox::NormalisePath(sent[0].Path), "token/new");
  EXPECT_EQ(TSimBox::NormalisePath(sent[1].Path), "task/move");
  EXPECT_EQ(TSimBox::NormalisePath(sent[2].Path), "task/detail");
  EXPECT_EQ(sent[1].Param("accessToken"), Box->Token());
  EXPECT_EQ(sent[2].Param("accessToken"), Box->Token());
}

TEST_F(TaskCommandsTest, WithoutATokenTheCommandIsSentWithAnEmptyOne) {
  // Stays in force through the loop, so the service never gets a token to keep.
  Box->Script("GET", "token/new", TSimAnswer::Empty(500));
  for (const TTaskOp& op : kOps) {
    SCOPED_TRACE(op.Name);
    Box->ClearRequests();
    const TOssResult r = Run(op.Call, Demo(0));
    // Asked again each time, since nothing was cached.
    EXPECT_EQ(Box->RequestsTo("token/new").size(), 1u);
    const auto sent = Box->RequestsTo(op.Path);
    ASSERT_EQ(sent.size(), 1u);
    // The member stays in the query with nothing after its "=", as in
    // "&accessToken=&index=3&relative=True" for MoveTask.
    EXPECT_EQ(sent[0].RawQuery, "uuid=" + Demo(0) + "&accessToken=" + op.Tail);
    EXPECT_EQ(r.Code, 15);
    EXPECT_EQ(r.Msg, "invalid access token");
    EXPECT_EQ(DataOf(r), json::object());
  }
}

// How each operation reads one answer of the box.
TEST_F(TaskCommandsTest, AnswersAndTheirOutcomes) {
  // Success; code 15 with the answer's `msg` or with its whole text; code 17.
  enum TWant { Ok, Msg, Body, Failed };
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
    TWant WithData;  // MoveTask, GetTaskDetail
    TWant Plain;     // UnloadTask, RemoveTask
  };
  // An answer other than 200 is reported by its whole text, even when the envelope in it would
  // pass, as with 201. At 200, success needs status 0 and a msg of exactly "OK"; the two
  // operations that hand on data also need a data member that is not null. So "data missing" gives
  // MoveTask code 15 with the text "OK", but UnloadTask code 0.
  const TCase cases[] = {
      {"data an object", TSimAnswer::Ok({{"uuid", "t"}, {"index", 2}}), Ok, Ok},
      {"data {}", TSimAnswer::Ok(json::object()), Ok, Ok},
      {"data 1", TSimAnswer::Ok(1), Ok, Ok},
      {"data x", TSimAnswer::Ok("x"), Ok, Ok},
      {"data []", TSimAnswer::Ok(json::array()), Ok, Ok},
      {"data false", TSimAnswer::Ok(false), Ok, Ok},
      {"data missing", TSimAnswer::Envelope(0, "OK"), Msg, Ok},
      {"data null", TSimAnswer::Ok(nullptr), Msg, Ok},
      {"msg ok", TSimAnswer::Envelope(0, "ok", 1), Msg, Msg},
      {"msg OK and a blank", TSimAnswer::Envelope(0, "OK ", 1), Msg, Msg},
      {"status 1", TSimAnswer::Envelope(1, "OK", 1), Msg, Msg},
      {"refused", TSimAnswer::Envelope(3, "task is running"), Msg, Msg},
      {"msg missing", TSimAnswer::Json({{"status", 0}, {"data", 1}}), Msg, Msg},
      {"404 with a body", TSimAnswer::NotJson(404, "no such route"), Body, Body},
      {"404 empty", TSimAnswer::Empty(404), Body, Body},
      {"201 passing", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", 1}}, 201), Body,
       Body},
      {"500 envelope", TSimAnswer::Json({{"status", 5}, {"msg", "busy"}}, 500), Body, Body},
      {"not JSON", TSimAnswer::NotJson(), Failed, Failed},
      {"empty", TSimAnswer::Empty(), Failed, Failed},
      {"dropped", TSimAnswer::Dropped(), Failed, Failed},
  };
  for (const TCase& c : cases) {
    for (const TTaskOp& op : kOps) {
      SCOPED_TRACE(std::string(c.Name) + ", " + op.Name);
      // Clears the previous case's answer first, so that only this one is in force for the
      // command.
      Box->ResetScripts();
      Box->Script("POST", op.Path, c.Answer);
      const TOssResult r = Run(op.Call, Demo(0));
      // Each answer has two expected outcomes, and the operation decides which applies: "data
      // null" is Msg for GetTaskDetail and Ok for RemoveTask.
      switch (op.GivesData ? c.WithData : c.Plain) {
        case Ok:
          EXPECT_EQ(r.Code, 0);
          EXPECT_EQ(r.Msg, "");
          // The box's value for the two that give one; an empty object, whatever `data` held,
          // for the others.
          EXPECT_EQ(DataOf(r), op.GivesData ? json::parse(c.Answer.Body)["data"] : json::object());
          break;
        case Msg:
          EXPECT_EQ(r.Code, 15);
          // An answer without msg is expected to give empty text, which the default here stands
          // for.
          EXPECT_EQ(r.Msg, json::parse(c.Answer.Body).value("msg", ""));
          EXPECT_EQ(DataOf(r), json::object());
          break;
        case Body:
          EXPECT_EQ(r.Code, 15);
          // For an empty 404 this is empty text, so code 15 can come without a message.
          EXPECT_EQ(r.Msg, c.Answer.Body);
          EXPECT_EQ(DataOf(r), json::object());
          break;
        case Failed:
          EXPECT_EQ(r.Code, 17);
          EXPECT_NE(r.Msg, "");
          // The wording is left open; the two checks only prove that the operation wrote some text
          // over the one set by Run.
          EXPECT_NE(r.Msg, "unset");
          EXPECT_EQ(DataOf(r), json::object());
          break;
      }
    }
  }
}

TEST_F(TaskCommandsTest, BlankInTheIdentifierMakesTheUrlUnusable) {
  // The same blank would pass unescaped into the query, since identifiers are not encoded, and the
  // URL is then refused before a request is made.
  const TOssResult r = Run(kOps[1].Call, "task 1");
  EXPECT_EQ(r.Code, 17);
  EXPECT_NE(r.Msg, "");
  EXPECT_EQ(DataOf(r), json::object());
  // The token was fetched; the command itself never left.
  EXPECT_EQ(Box->RequestsTo("token/new").size(), 1u);
  EXPECT_TRUE(Box->RequestsTo("task/detail").empty());
}

TEST_F(TaskCommandsTest, EmptyIdentifierIsSentAndTheBoxDecides) {
  const TOssResult r = Run(kOps[3].Call, "");
  const auto sent = Box->RequestsTo("task/remove");
  ASSERT_EQ(sent.size(), 1u);
  // The service does not test the identifier itself; the refusal checked below is the box's
  // answer.
  EXPECT_EQ(sent[0].RawQuery, "uuid=&accessToken=" + Box->Token());
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, "task not found");
}

TEST_F(TaskCommandsTest, CommandsActOnTheBoxTaskList) {
  // Reads the list anew at each call, so the order can be compared after every move.
  const auto uuids = [this] {
    std::vector<std::string> out;
    for (const json& t : Tasks().All()) out.push_back(t["uuid"]);
    return out;
  };
  TOssResult r;
  // An absolute move: the list 0, 1, 2 becomes 2, 0, 1.
  Svc->MoveTask(Demo(2), 0, false, r);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(DataOf(r), json({{"uuid", Demo(2)}, {"index", 0}}));
  EXPECT_EQ(uuids(), (std::vector<std::string>{Demo(2), Demo(0), Demo(1)}));
  // A relative move by one place down: 2, 0, 1 becomes 0, 2, 1. Taken as absolute, index 1 would
  // give the same order here, so the flag itself is proved by the query test.
  Svc->MoveTask(Demo(2), 1, true, r);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(uuids(), (std::vector<std::string>{Demo(0), Demo(2), Demo(1)}));

  Svc->GetTaskDetail(Demo(1), false, r);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(DataOf(r), *Tasks().Find(Demo(1)));
  Svc->GetTaskDetail(Demo(1), true, r);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(DataOf(r), json({{"uuid", Demo(1)}, {"name", "flange"}, {"material", "aluminium"}}));

  Svc->UnloadTask(Demo(1), r);
  EXPECT_EQ(r.Code, 0) << r.Msg;
  // The same result record still held the task's details, so this also shows that a command
  // without data replaces the old value.
  EXPECT_EQ(DataOf(r), json::object());
  // The default of true makes a missing member fail the check as well.
  EXPECT_EQ(Tasks().Find(Demo(1))->value("loaded", true), false);

  Svc->RemoveTask(Demo(1), r);
  EXPECT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(r.Msg, "");
  EXPECT_FALSE(Tasks().Find(Demo(1)));
  // Removing the task again is refused by the box, which shows that the first call really took it
  // off the list.
  Svc->RemoveTask(Demo(1), r);
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, "task not found");
}

TEST_F(TaskCommandsTest, BoxGoneAfterLocatingGivesTheSystemMessage) {
  // Stops the box while the service still counts it as located, so the readiness check passes and
  // the exchange itself fails.
  Box.reset();
  for (const TTaskOp& op : kOps) {
    SCOPED_TRACE(op.Name);
    const TOssResult r = Run(op.Call, Demo(0));
    EXPECT_EQ(r.Code, 17);
    EXPECT_NE(r.Msg, "");
    EXPECT_EQ(DataOf(r), json::object());
  }
  // A failed command does not withdraw readiness, so later calls go on to try the box and do not
  // stop with code 1.
  EXPECT_TRUE(Svc->Config().Ready());
}

}  // namespace
}  // namespace oss::test
