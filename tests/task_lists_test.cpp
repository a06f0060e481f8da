// The task lists, search and loading against the simulated box: the checks before sending,
// the queries as the box receives them, the outcomes of the box's answers, and the task load
// with the download of the task's file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxStorage.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TFile = TSimStorage::TFile;

// The tests compare these texts whole, so their spelling has to match the library's output letter
// for letter.
const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";
const std::string kNoRequest = "Can not obtain networ resource from system.";
// The three prefixes are followed directly by the body of the box's answer, which is why they end
// in a space.
const std::string kListFails = "Get task list fails. response is ";
const std::string kSearchFails = "Get task search fails. response is ";
const std::string kLoadFails = "Load task list fails. response is ";

// One of the four operations, called with a page size and number where it takes them.
struct TOp {
  const char* Name;
  // Written without a leading slash, as the box's scripting and lookup calls are given it here;
  // the path recorded in a request starts with one.
  const char* Path;
  std::string FailPrefix;
  // The service is a parameter because these tables are shared by the tests, while each test has
  // its own service.
  std::function<void(TCorvelSvc&, int32_t ASize, int32_t ANum, TOssResult&)> Call;
};

const TOp kGetTaskList{"GetTaskList", "task/list", kListFails,
                       [](TCorvelSvc& s, int32_t z, int32_t n, TOssResult& r) {
                         s.GetTaskList(z, n, r);
                       }};
// Category, order, text and filters are fixed, so the shared tests vary just the page values.
const TOp kGetTaskListEx{"GetTaskListEx", "task/list", kListFails,
                         [](TCorvelSvc& s, int32_t z, int32_t n, TOssResult& r) {
                           s.GetTaskListEx(z, n, 1, true, "x", false, false, r);
                         }};
const TOp kSearchTask{"SearchTask", "task/search", kSearchFails,
                      [](TCorvelSvc& s, int32_t z, int32_t n, TOssResult& r) {
                        s.SearchTask("x", z, n, r);
                      }};
// Ignores the page values and loads the first demo task. It needs an access token too, so a run
// can cause a token request besides the one to its own path.
const TOp kLoadTask{"LoadTask", "task/load", kLoadFails,
                    [](TCorvelSvc& s, int32_t, int32_t, TOssResult& r) {
                      s.LoadTask(TSimTasks::DemoUuids()[0], false, r);
                    }};

// The load is left out: it has no page values, and it treats the answer's `data` as a file
// identifier instead of handing it over.
const TOp* const kPageOps[] = {&kGetTaskList, &kGetTaskListEx, &kSearchTask};
const TOp* const kAllOps[] = {&kGetTaskList, &kGetTaskListEx, &kSearchTask, &kLoadTask};

class TaskListsTest : public ::testing::Test {
 protected:
  // Leaves a service that is ready and a box with an empty request log, so the tests count just
  // their own traffic. A fatal failure here makes gtest skip the test body, which would otherwise
  // use a null `Svc`.
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box->ClearRequests();
  }
  // NoRequestObject switches the factory off and does not switch it back. Restoring it here works
  // even when an assertion ends that test early, and keeps the setting from reaching the next test
  // in the process.
  void TearDown() override { platform::SetHttpFactoryAvailable(true); }

  TOssResult Run(const TOp& AOp, int32_t ASize = 0, int32_t ANum = 0) {
    TOssResult result;
    // Starts at -1 so that an operation that never fills the result cannot pass for a success,
    // which is code 0.
    result.Code = -1;
    AOp.Call(*Svc.get(), ASize, ANum, result);
    return result;
  }
  TOssResult Load(const std::string& AUuid, bool AForce = false) {
    TOssResult result;
    result.Code = -1;
    Svc->LoadTask(AUuid, AForce, result);
    return result;
  }

  // The one request of `APath` since the last clear.
  TSimRequest OnlyRequestTo(const std::string& APath) const {
    const auto seen = Box->RequestsTo(APath);
    // ASSERT_EQ cannot be used in a function that returns a value. An empty request is returned
    // instead, so the caller's comparisons fail without reading past the end.
    EXPECT_EQ(seen.size(), 1u) << APath;
    return seen.empty() ? TSimRequest() : seen.back();
  }

  // Gives an empty string for a task the box does not know.
  std::string FileUuidOf(const std::string& ATask) const {
    const std::optional<json> task = Tasks.Find(ATask);
    return task ? task->at("fileUuid").get<std::string>() : std::string();
  }
  // The directory that a file's download lands in: documents, program name, `OssFile`, then the
  // file's identifier. It ends in a slash so that a file name can be appended directly.
  std::string AreaDir(const std::string& AFileUuid) const {
    return Env.DocumentsDir() + "/" + ExeName() + "/OssFile/" + AFileUuid + "/";
  }

  TLibraryEnv Env;
  const std::string Ip = LoopbackIp();
  // Held by pointer so that BoxGoneAfterReady can destroy the box in the middle of a test.
  std::unique_ptr<TSimBox> Box = std::make_unique<TSimBox>(Ip);
  // This reference and the next are taken from the box, so they have to be declared after it and
  // must not be used once `Box` has been reset.
  TSimTasks& Tasks = TSimTasks::Of(*Box);
  TSimStorage& Storage = TSimStorage::Of(*Box);
  // Declared last and so destroyed first, while the box and the environment still exist.
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(TaskListsTest, NothingIsSentWhileNotReady) {
  Svc->Config().SetReady(false);
  for (const TOp* op : kAllOps) {
    SCOPED_TRACE(op->Name);
    // The page values are valid ones, so the missing readiness is the sole reason for the refusal.
    const TOssResult r = Run(*op, 5, 2);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Msg, kNotReady);
    EXPECT_EQ(DataOf(r), json::object());
  }
  EXPECT_TRUE(Box->Requests().empty());
}

// Without a request object nothing goes out, not even the token request of the load.
TEST_F(TaskListsTest, NoRequestObject) {
  // Switched off after SetUp has already built the service, so what fails is the operation and not
  // the start.
  platform::SetHttpFactoryAvailable(false);
  for (const TOp* op : kAllOps) {
    SCOPED_TRACE(op->Name);
    const TOssResult r = Run(*op);
    EXPECT_EQ(r.Code, 7);
    EXPECT_EQ(r.Msg, kNoRequest);
    EXPECT_EQ(DataOf(r), json::object());
  }
  EXPECT_TRUE(Box->Requests().empty());
}

// The host gives the size first, the query names the number first; values of 0 or below
// become 10 and 1.
TEST_F(TaskListsTest, PageValues) {
  struct TCase {
    int32_t Size, Num;
    const char* SentNum;
    const char* SentSize;
  };
  // Size and number are corrected independently: size -1 with number 4 sends pageSize=10 and
  // pageNum=4. The INT32 limits show that no arithmetic spoils extreme values and that a large
  // size is not capped: INT32_MAX goes out as 2147483647.
  const TCase cases[] = {
      {0, 0, "1", "10"}, {25, -3, "1", "25"}, {-1, 4, "4", "10"}, {3, 7, "7", "3"},
      {INT32_MIN, INT32_MIN, "1", "10"}, {INT32_MAX, 1, "1", "2147483647"},
  };
  for (const TOp* op : kPageOps) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(op->Name) + " " + std::to_string(c.Size) + "," +
                   std::to_string(c.Num));
      // Needed per case, because OnlyRequestTo expects a single request to the path and three
      // operations share this loop, two of them with the same path.
      Box->ClearRequests();
      Run(*op, c.Size, c.Num);
      const TSimRequest sent = OnlyRequestTo(op->Path);
      EXPECT_EQ(sent.Param("pageNum"), c.SentNum);
      EXPECT_EQ(sent.Param("pageSize"), c.SentSize);
    }
  }
}

// Each request as it goes on the wire: a GET with no body, the query members in their order,
// a seed from 0 to 9999, the header only where the load sets it.
TEST_F(TaskListsTest, RequestForms) {
  const std::string task = TSimTasks::DemoUuids()[1];
  struct TCase {
    const char* Name;
    std::function<void(TCorvelSvc&, TOssResult&)> Call;
    const char* Path;
    std::string Query;  // a regular expression over the raw query; (\d+) is the seed
    bool JsonType;
  };
  // The load's uuid and token come from the running box, so its pattern is put together here. The
  // search text `a&b=c` must go out as `a%26b%3Dc`; unescaped, it would read as a second query
  // member.
  const TCase cases[] = {
      {"list", [](TCorvelSvc& s, TOssResult& r) { s.GetTaskList(0, 0, r); }, "/task/list",
       R"(pageNum=1&pageSize=10&seed=(\d+))", false},
      {"list ex",
       [](TCorvelSvc& s, TOssResult& r) { s.GetTaskListEx(5, 2, 0, false, "a b", true, false, r); },
       "/task/list",
       R"(pageNum=2&pageSize=5&seed=(\d+)&desc=True&category=3&searchText=a%20b&assignedToMe=True&isTubeTask=False)",
       false},
      {"search", [](TCorvelSvc& s, TOssResult& r) { s.SearchTask("a&b=c", 4, 3, r); },
       "/task/search", R"(searchText=a%26b%3Dc&pageNum=3&pageSize=4&seed=(\d+))", false},
      {"load", [&](TCorvelSvc& s, TOssResult& r) { s.LoadTask(task, true, r); }, "/task/load",
       "accessToken=" + Box->Token() + "&uuid=" + task + R"(&forceConsume=True&seed=(\d+))",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box->ClearRequests();
    TOssResult r;
    c.Call(*Svc.get(), r);
    const TSimRequest sent = OnlyRequestTo(c.Path);
    EXPECT_EQ(sent.Method, "GET");
    EXPECT_EQ(sent.Path, c.Path);
    EXPECT_EQ(sent.Body, "");
    // The match refers into `sent.RawQuery`, so `sent` has to stay alive while `m` is read.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sent.RawQuery, m, std::regex(c.Query))) << sent.RawQuery;
    // The pattern admits digits alone, so a negative seed has already failed and just the upper
    // bound is left to check.
    EXPECT_LE(std::stoi(m[1].str()), 9999);
    EXPECT_EQ(sent.Header("Content-Type"), c.JsonType ? "application/json" : "");
  }
}

// Asks for more than one distinct seed, not for 20. With even draws from 10000 values, 20 requests
// form 190 pairs, so a repeat turns up in about 2 percent of runs, while 20 equal seeds are
// practically impossible.
TEST_F(TaskListsTest, EachRequestDrawsItsOwnSeed) {
  std::set<std::string> seeds;
  for (int i = 0; i < 20; ++i) {
    TOssResult r;
    Svc->GetTaskList(0, 0, r);
  }
  for (const TSimRequest& sent : Box->RequestsTo("task/list")) seeds.insert(sent.Param("seed"));
  EXPECT_GT(seeds.size(), 1u);
}

// What the extended list sends for the host's category, order, search text and filters.
TEST_F(TaskListsTest, ExtendedListValues) {
  struct TCase {
    uint8_t Category;
    bool Ascending;
    std::string Search;
    bool Mine, Tube;
    // The raw query after the seed.
    std::string Tail;
  };
  // The host's categories 0, 1 and 2 are sent as 3, 2 and 1, and the values outside that range
  // tried here, 5 and 255, are sent as 3 like category 0. `desc` is the opposite of the host's
  // ascending flag.
  const TCase cases[] = {
      {0, true, "", false, false,
       "desc=False&category=3&searchText=&assignedToMe=False&isTubeTask=False"},
      {1, false, "a b", false, true,
       "desc=True&category=2&searchText=a%20b&assignedToMe=False&isTubeTask=True"},
      {2, true, "\xC3\xA9", true, true,
       "desc=False&category=1&searchText=%C3%A9&assignedToMe=True&isTubeTask=True"},
      {5, false, "", true, false,
       "desc=True&category=3&searchText=&assignedToMe=True&isTubeTask=False"},
      {255, true, "x", false, false,
       "desc=False&category=3&searchText=x&assignedToMe=False&isTubeTask=False"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tail);
    Box->ClearRequests();
    TOssResult r;
    Svc->GetTaskListEx(0, 0, c.Category, c.Ascending, c.Search, c.Mine, c.Tube, r);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    const TSimRequest sent = OnlyRequestTo("task/list");
    // The tail is read as a regular expression, so a new case with characters such as `+` or `.`
    // needs them escaped.
    EXPECT_TRUE(std::regex_match(sent.RawQuery,
                                 std::regex(R"(pageNum=1&pageSize=10&seed=\d+&)" + c.Tail)))
        << sent.RawQuery;
    // Checks the decoded side as well: the box must get back the exact bytes the host passed.
    EXPECT_EQ(sent.Param("searchText"), c.Search);
  }
}

TEST_F(TaskListsTest, SearchTextReachesTheBoxAsItsBytes) {
  // The two bytes C3 A9 are one UTF-8 character and must arrive as those bytes. `100% & more`
  // holds the two characters that would break the query if sent bare, the escape sign and the
  // separator.
  for (const std::string text : {"a b", "\xC3\xA9", "", "100% & more"}) {
    SCOPED_TRACE(text);
    Box->ClearRequests();
    TOssResult r;
    Svc->SearchTask(text, 0, 0, r);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    const TSimRequest sent = OnlyRequestTo("task/search");
    // An empty text must still be sent as a parameter; the value comparison below does not by
    // itself tell empty from absent.
    EXPECT_TRUE(sent.HasParam("searchText"));
    EXPECT_EQ(sent.Param("searchText"), text);
  }
}

// The page operations hand `data` over as the box sent it, of whatever JSON type.
TEST_F(TaskListsTest, DataOfAnyTypeIsHandedOver) {
  // `false`, 42 and an empty list count as data like any other value. Null is missing here because
  // it is a failure, covered in FailedAnswers.
  const json values[] = {json::array({1, "two", json::object({{"a", nullptr}})}), "some text", 42,
                         json::object({{"total", 0}, {"list", json::array()}}), false};
  for (const TOp* op : kPageOps) {
    for (const json& value : values) {
      SCOPED_TRACE(std::string(op->Name) + " " + value.dump());
      // A scripted answer serves a single request, so it is set again for each value.
      Box->ScriptOnce("GET", op->Path, TSimAnswer::Ok(value));
      const TOssResult r = Run(*op);
      EXPECT_EQ(r.Code, 0);
      EXPECT_EQ(r.Msg, "OK");
      EXPECT_EQ(DataOf(r), value);
    }
  }
}

// The pages of the simulated box: its tasks, filtered and ordered as asked.
TEST_F(TaskListsTest, PagesOfTheBoxTasks) {
  // Keeps the order of the list, so the comparisons below check sorting as well as filtering.
  const auto uuids = [](const TOssResult& AResult) {
    std::vector<std::string> out;
    const json data = DataOf(AResult);
    for (const json& t : data.at("list")) out.push_back(t.at("uuid"));
    return out;
  };
  const auto& demo = TSimTasks::DemoUuids();
  TOssResult r;
  Svc->GetTaskList(2, 1, r);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(uuids(r), std::vector<std::string>({demo[0], demo[1]}));
  // `total` counts the matching tasks, not those on the page: 3 here, although the page holds 2.
  EXPECT_EQ(DataOf(r).at("total"), 3);
  // With three tasks and a size of 2, the second page holds just the third task.
  Svc->GetTaskList(2, 2, r);
  EXPECT_EQ(uuids(r), std::vector<std::string>({demo[2]}));
  // Ascending is false, so the demo tasks come back in reverse.
  Svc->GetTaskListEx(10, 1, 0, false, "", false, false, r);
  EXPECT_EQ(uuids(r), std::vector<std::string>({demo[2], demo[1], demo[0]}));
  Svc->SearchTask("FLANGE", 0, 0, r);
  EXPECT_EQ(uuids(r), std::vector<std::string>({demo[1]}));
}

// Every answer that is not a success, for each operation with its own prefix.
TEST_F(TaskListsTest, FailedAnswers) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
    int Code;
    bool WithText;  // the message is the prefix and the body; else only its code is fixed
  };
  // The code tells how far the answer got. 15 is a 200 answer whose JSON is no success: that takes
  // status 0, a `msg` of exactly `OK` (lower case fails) and `data` that is present and not null.
  // 16 is another HTTP status, which decides before the body is looked at, so even a passing
  // envelope with 404 gives 16. 17 is a body that is not JSON, or no answer at all.
  const TCase cases[] = {
      {"no data", TSimAnswer::Envelope(0, "OK"), 15, true},
      {"data null", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", nullptr}}), 15, true},
      {"msg ok", TSimAnswer::Envelope(0, "ok", json::array()), 15, true},
      {"status 1", TSimAnswer::Envelope(1, "OK", json::array()), 15, true},
      {"refusal", TSimAnswer::Envelope(401, "Token expired"), 15, true},
      {"JSON that is no envelope", TSimAnswer::Json(json::array({1, 2})), 15, true},
      {"404 with a body", TSimAnswer::NotJson(404, "<h1>Not Found</h1>"), 16, true},
      {"500 empty", TSimAnswer::Empty(500), 16, true},
      {"404 with a passing envelope", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", 1}}, 404),
       16, true},
      {"not JSON", TSimAnswer::NotJson(), 17, false},
      {"empty 200", TSimAnswer::Empty(200), 17, false},
      {"dropped", TSimAnswer::Dropped(), 17, false},
  };
  for (const TOp* op : kAllOps) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(op->Name) + ": " + c.Name);
      Box->ClearRequests();
      Box->ScriptOnce("GET", op->Path, c.Answer);
      const TOssResult r = Run(*op);
      EXPECT_EQ(r.Code, c.Code);
      if (c.WithText) {
        // The body is appended unchanged, so an empty 500 leaves the bare prefix as the message.
        EXPECT_EQ(r.Msg, op->FailPrefix + c.Answer.Body);
      } else {
        EXPECT_FALSE(r.Msg.empty());
      }
      EXPECT_EQ(DataOf(r), json::object());
      EXPECT_EQ(Box->RequestsTo(op->Path).size(), 1u);  // nothing is retried
      EXPECT_TRUE(Box->RequestsTo("oss/download").empty());
      // A bad answer must not take the service out of the ready state; the next case would then
      // stop before sending.
      EXPECT_TRUE(Svc->Config().Ready());
    }
  }
}

// A box that has gone: the request object's failure with its message, and nothing changes.
TEST_F(TaskListsTest, BoxGoneAfterReady) {
  TOssResult r;
  Svc->LoadTask(TSimTasks::DemoUuids()[0], false, r);  // caches the token
  ASSERT_EQ(r.Code, 0) << r.Msg;
  const std::string token = Svc->GetAccessToken();
  // Closes the box for good. From here on `Box`, `Tasks` and `Storage` must not be touched.
  Box.reset();
  for (const TOp* op : kAllOps) {
    SCOPED_TRACE(op->Name);
    r = Run(*op);
    EXPECT_EQ(r.Code, 17);
    EXPECT_FALSE(r.Msg.empty());
    EXPECT_EQ(DataOf(r), json::object());
    EXPECT_TRUE(Svc->Config().Ready());
  }
  // Equal to the token from before the box went, so the failures did not drop the cached one.
  EXPECT_EQ(Svc->GetAccessToken(), token);
}

// Loads the same task twice with new content under the same file name. The second download has to
// replace the first, not sit beside it under another name.
TEST_F(TaskListsTest, LoadDownloadsTheTaskFile) {
  const std::string task = TSimTasks::DemoUuids()[0];
  const std::string file = FileUuidOf(task);
  const std::string target = AreaDir(file) + "bracket.dxf";
  const std::string contents[] = {"first version\n", "second, longer version\n"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    Storage.AddFile(file, TFile::Of("bracket.dxf", content));
    const TOssResult r = Load(task);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    EXPECT_EQ(r.Msg, "Download file success.");
    // On success `data` is no longer the identifier the box sent but an object with the full local
    // path and that identifier.
    EXPECT_EQ(DataOf(r), json({{"fileName", target}, {"fileUuid", file}}));
    EXPECT_EQ(ReadFile(target), content);
  }
  // Counts the entries of the directory: one file after two downloads, so no temporary or numbered
  // copy is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(AreaDir(file)), fs::directory_iterator()), 1);
  // One token request, then for each load: the load, the download token and the file.
  std::vector<std::string> paths;
  for (const TSimRequest& sent : Box->Requests()) paths.push_back(sent.Path);
  const std::string get = "/" + TSimStorage::StoragePath(file);
  EXPECT_EQ(paths, std::vector<std::string>({"/token/new", "/task/load", "/oss/download", get,
                                             "/task/load", "/oss/download", get}));
  EXPECT_EQ(Box->RequestsTo("oss/download")[0].BodyJson().at("uuid"), file);
  // If the task were missing, `at` on the null fallback would throw and fail the test.
  EXPECT_EQ(Tasks.Find(task).value_or(json()).at("loaded"), true);
}

// Without a token the load still goes out, with an empty one; the box's refusal is code 15.
TEST_F(TaskListsTest, LoadWithoutToken) {
  // From now on the box hands out an empty token.
  Box->SetToken("");
  const TOssResult r = Load(TSimTasks::DemoUuids()[0]);
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, kLoadFails + TSimAnswer::Envelope(1, "Invalid access token").Body);
  const TSimRequest sent = OnlyRequestTo("task/load");
  // `rfind` with position 0 tests for a prefix, so the force flag and the seed that follow do not
  // matter.
  EXPECT_EQ(sent.RawQuery.rfind("accessToken=&uuid=" + TSimTasks::DemoUuids()[0] + "&", 0), 0u)
      << sent.RawQuery;
  // One attempt to get a token, with no second try after the refusal.
  EXPECT_EQ(Box->RequestsTo("token/new").size(), 1u);
  EXPECT_TRUE(Box->RequestsTo("oss/download").empty());
}

// A load that the box accepted stays so when the download fails: no unload follows.
TEST_F(TaskListsTest, FailedDownloadAfterLoad) {
  const std::string task = TSimTasks::DemoUuids()[2];
  const std::string file = FileUuidOf(task);
  struct TCase {
    const char* Name;
    std::function<void()> Setup;
    int Code;
    std::string Msg;
    // How many download tokens are requested, which shows how far the load got: 0 when the
    // identifier is refused beforehand, 1 when the download was started.
    size_t DownloadTokens;
  };
  // The first three cases replace the box's answer to the load. An identifier that is too short,
  // or is not a string, stops with code 2 before any download request. One of 32 characters passes
  // that check and fails at the download token, code 12. The last case keeps the box's own answer
  // but stores the file with a digest that does not match its bytes, so the download completes and
  // ends in code 9.
  const TCase cases[] = {
      {"identifier of 10 characters",
       [&] { Box->ScriptOnce("GET", "task/load", TSimAnswer::Ok("0123456789")); }, 2,
       "File uuid invalid.", 0},
      {"identifier that is a number",
       [&] { Box->ScriptOnce("GET", "task/load", TSimAnswer::Ok(12345)); }, 2,
       "File uuid invalid.", 0},
      {"file the storage does not hold",
       [&] { Box->ScriptOnce("GET", "task/load", TSimAnswer::Ok(std::string(32, 'f'))); }, 12,
       "Unable to get download token from server.", 1},
      {"digest differs",
       [&] {
         TFile f = TFile::Of("panel.dxf", "panel bytes");
         f.Md5Mode = TFile::TMd5Mode::Given;
         f.Md5 = "AAAAAAAAAAAAAAAAAAAAAA==";
         Storage.AddFile(file, f);
       },
       9, "Download file success, but md5 check fails.", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box->ClearRequests();
    // Runs right before the load because a scripted answer waits for the next matching request.
    c.Setup();
    const TOssResult r = Load(task);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(Box->RequestsTo("task/load").size(), 1u);
    EXPECT_EQ(Box->RequestsTo("oss/download").size(), c.DownloadTokens);
    EXPECT_TRUE(Box->RequestsTo("task/unload").empty());
  }
  // The bytes remain on disk after code 9, so a host must go by the code and not by the presence
  // of the file.
  EXPECT_EQ(ReadFile(AreaDir(file) + "panel.dxf"), "panel bytes");  // the mismatch stays
}

// The library does not check the task identifier itself: the unknown one reaches the box
// unchanged, and the box's refusal comes back as code 15 with its body.
TEST_F(TaskListsTest, LoadRefusedByTheBox) {
  const TOssResult r = Load("no-such-task");
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, kLoadFails + TSimAnswer::Envelope(1, "Task not found").Body);
  EXPECT_EQ(OnlyRequestTo("task/load").Param("uuid"), "no-such-task");
  EXPECT_TRUE(Box->RequestsTo("oss/download").empty());
}

}  // namespace
}  // namespace oss::test
