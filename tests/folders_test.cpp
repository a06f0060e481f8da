// Folder operations against the simulated box: what each of the three sends, how each reads
// the box's answers, and the tree the box keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxFolders.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using nlohmann::json;

// One text for the three operations, expected together with code 1, so it stands outside
// TFolderOp.
const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";

// One of the three operations, with the texts that are its own.
struct TFolderOp {
  const char* Name;
  // Without a leading slash, as scripts and RequestsTo take it; a recorded request's own Path has
  // the slash, so the encoding test adds one.
  const char* Path;
  // A member pointer lets one test body run each operation; Run applies it to the fixture's
  // service.
  void (TCorvelSvc::*Call)(const std::string&, TOssResult&);
  std::string NoRequestMsg;
  // The answer's body follows this unchanged. Messages are compared whole, so every byte of these
  // texts counts.
  std::string FailPrefix;
};

const TFolderOp kList{"ListPath", "view/list", &TCorvelSvc::ListPath,
                      "Can not obtain networ resource from system.",
                      "List path fails due to server error. response is "};
const TFolderOp kMakeDir{"MakeDir", "view/mkdir", &TCorvelSvc::MakeDir,
                         "Can not obtain networ resource from system.",
                         "Create folder fails due to server error. response is "};
const TFolderOp kDelete{"DeletePath", "view/delete", &TCorvelSvc::DeletePath,
                        "Can not obtain network resource from system.",
                        "Remove folder fails due to server error. response is "};
// Holds addresses, not copies: the tests tell which operation they have by comparing with &kList,
// &kMakeDir or &kDelete.
const TFolderOp* const kOps[] = {&kList, &kMakeDir, &kDelete};

class FoldersTest : public ::testing::Test {
 protected:
  // Clearing comes last, so that whatever was sent while the service was set up does not count in
  // a test. If no service is made, the fatal assertion keeps the test body from running.
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
  }
  // The switch is not part of the fixture, so a test that left it off would affect the tests after
  // it.
  void TearDown() override { platform::SetHttpFactoryAvailable(true); }

  // Starts from a code and a text that no case expects, so an operation that leaves the result
  // untouched fails the checks.
  TOssResult Run(const TFolderOp& AOp, const std::string& APath) {
    TOssResult result;
    result.Code = -1;
    result.Msg = "unset";
    (Svc.get()->*AOp.Call)(APath, result);
    return result;
  }

  // Declaration order matters: Box is built from Ip and Tree refers into Box. Svc comes last, so
  // its reference is dropped first, while the box and the environment still exist.
  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimFolders& Tree = TSimFolders::Of(Box);
  TIntfRef<TCorvelSvc> Svc;
};

// Each operation meets the two obstacles in turn: no located box gives code 1, then a located box
// but no request object gives code 7.
TEST_F(FoldersTest, NothingIsSentWithoutABoxOrARequestObject) {
  for (const TFolderOp* op : kOps) {
    SCOPED_TRACE(op->Name);
    Svc->Config().SetReady(false);
    TOssResult r = Run(*op, "/demo");
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Msg, kNotReady);
    EXPECT_EQ(DataOf(r), json::object());

    // Ready again, so that the second call gets past the code 1 outcome and reaches the missing
    // request object.
    Svc->Config().SetReady(true);
    platform::SetHttpFactoryAvailable(false);
    r = Run(*op, "/demo");
    platform::SetHttpFactoryAvailable(true);
    EXPECT_EQ(r.Code, 7);
    EXPECT_EQ(r.Msg, op->NoRequestMsg);
    EXPECT_EQ(DataOf(r), json::object());
  }
  // Checked once after the loop, so it covers all six calls.
  EXPECT_TRUE(Box.Requests().empty());
}

TEST_F(FoldersTest, EachSendsOnePostWithTheEncodedPathAndNothingElse) {
  // The first literal is split because a hex escape takes in every hex digit after it, and the "e"
  // would join \x9F. In the second path, left raw, "&" would begin another fullPath, "#" would end
  // the query and "%41" would decode to "A". The empty path must still produce a request.
  const std::string paths[] = {
      "/Gr\xC3\xBC\xC3\x9F"
      "e/a b/\xC3\xA9.dxf",
      "/x&fullPath=/y#z%41+",
      "",
  };
  for (const TFolderOp* op : kOps) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(std::string(op->Name) + " " + path);
      Box.ClearRequests();
      Run(*op, path);
      const auto sent = Box.Requests();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].Method, "POST");
      EXPECT_EQ(sent[0].Path, std::string("/") + op->Path);
      // Decoded back to the same bytes, with nothing but the operation's members.
      std::vector<std::pair<std::string, std::string>> want = {{"fullPath", path}};
      // Params is compared as an ordered list, so removeDir has to come after fullPath.
      if (op == &kDelete) want.emplace_back("removeDir", "true");
      EXPECT_EQ(sent[0].Params, want);
      // Looks at the query before decoding: a blank, "#" or raw UTF-8 byte could survive decoding
      // unnoticed and satisfy the comparison above.
      EXPECT_EQ(sent[0].RawQuery.find_first_of(" \x80\xC3\xA9#"), std::string::npos)
          << sent[0].RawQuery;
      EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
      EXPECT_EQ(sent[0].Body, "");
    }
  }
}

// The refusal is the box's own 400, whose body ends up behind the prefix with code 15; the tree
// keeps /demo.
TEST_F(FoldersTest, DeleteOfTheEmptyPathIsSentAndTheBoxDecides) {
  const TOssResult r = Run(kDelete, "");
  const auto sent = Box.RequestsTo("view/delete");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].RawQuery, "fullPath=&removeDir=true");
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, kDelete.FailPrefix + R"({"msg":"fullPath is empty","status":400})");
  EXPECT_TRUE(Tree.HasFolder("/demo"));
}

// How each operation reads one answer of the box.
TEST_F(FoldersTest, AnswersAndTheirOutcomes) {
  // What an operation makes of an answer: success, the prefix with the answer's text, the
  // refusal of MakeDir, or a failure while the answer was read.
  enum TWant { Ok, Prefixed, Refused, Failed };
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
    // The expected outcomes, in the order of kOps.
    TWant List, MakeDir, Delete;
  };
  // The envelope is tested first: HTTP status exactly 200, msg exactly "OK", and status 0 or
  // absent. Only then does data decide. ListPath and DeletePath accept any value but null, even
  // false. MakeDir needs a boolean: true succeeds, false is Refused, 1 or the text "true" is
  // Prefixed, and null or missing is Failed. So "data false" reads Ok, Refused, Ok. A 200 answer
  // that does not parse, or a dropped connection, is Failed for all three.
  const TCase cases[] = {
      {"data array", TSimAnswer::Ok(json::array({{{"name", "a"}}})), Ok, Prefixed, Ok},
      {"data true", TSimAnswer::Ok(true), Ok, Ok, Ok},
      {"data false", TSimAnswer::Ok(false), Ok, Refused, Ok},
      {"data the text true", TSimAnswer::Ok("true"), Ok, Prefixed, Ok},
      {"data 1", TSimAnswer::Ok(1), Ok, Prefixed, Ok},
      {"data an object", TSimAnswer::Ok(json::object()), Ok, Prefixed, Ok},
      {"data missing", TSimAnswer::Envelope(0, "OK"), Prefixed, Failed, Prefixed},
      {"data null", TSimAnswer::Ok(nullptr), Prefixed, Failed, Prefixed},
      {"msg ok", TSimAnswer::Envelope(0, "ok", true), Prefixed, Prefixed, Prefixed},
      {"msg OK and a blank", TSimAnswer::Envelope(0, "OK ", true), Prefixed, Prefixed, Prefixed},
      {"msg missing", TSimAnswer::Json({{"status", 0}, {"data", true}}), Prefixed, Prefixed,
       Prefixed},
      {"status 1", TSimAnswer::Envelope(1, "OK", true), Prefixed, Prefixed, Prefixed},
      {"status missing", TSimAnswer::Json({{"msg", "OK"}, {"data", true}}), Ok, Ok, Ok},
      {"not an object", TSimAnswer::Json(json::array({"OK", 0})), Prefixed, Prefixed, Prefixed},
      {"404 with a body", TSimAnswer::NotJson(404, "no such route"), Prefixed, Prefixed, Prefixed},
      // The prefix alone, its final blank included.
      {"404 empty", TSimAnswer::Empty(404), Prefixed, Prefixed, Prefixed},
      {"201 passing", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", true}}, 201),
       Prefixed, Prefixed, Prefixed},
      {"204", TSimAnswer::Empty(204), Prefixed, Prefixed, Prefixed},
      {"500 envelope", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", true}}, 500),
       Prefixed, Prefixed, Prefixed},
      {"not JSON", TSimAnswer::NotJson(), Failed, Failed, Failed},
      {"empty", TSimAnswer::Empty(), Failed, Failed, Failed},
      {"dropped", TSimAnswer::Dropped(), Failed, Failed, Failed},
  };
  for (const TCase& c : cases) {
    for (const TFolderOp* op : kOps) {
      SCOPED_TRACE(std::string(c.Name) + ", " + op->Name);
      // Drops the scripts of earlier rounds, so that only this operation's path has a prepared
      // answer.
      Box.ResetScripts();
      Box.Script("POST", op->Path, c.Answer);
      const TOssResult r = Run(*op, "/demo");
      const TWant want = op == &kList ? c.List : op == &kMakeDir ? c.MakeDir : c.Delete;
      switch (want) {
        case Ok:
          EXPECT_EQ(r.Code, 0);
          EXPECT_EQ(r.Msg, "OK");
          // A listing is the box's own value; the others hand back an empty object.
          EXPECT_EQ(DataOf(r), op == &kList ? json::parse(c.Answer.Body)["data"] : json::object());
          break;
        case Prefixed:
          EXPECT_EQ(r.Code, 15);
          EXPECT_EQ(r.Msg, op->FailPrefix + c.Answer.Body);
          EXPECT_EQ(DataOf(r), json::object());
          break;
        case Refused:
          EXPECT_EQ(r.Code, 15);
          EXPECT_EQ(r.Msg, "Unknown Server error!");
          EXPECT_EQ(DataOf(r), json::object());
          break;
        case Failed:
          EXPECT_EQ(r.Code, 17);
          // The wording of a failure while reading is left open; it must only be present and not
          // be the text that Run put in.
          EXPECT_NE(r.Msg, "");
          EXPECT_NE(r.Msg, "unset");
          EXPECT_EQ(DataOf(r), json::object());
          break;
      }
    }
  }
  // A failed exchange leaves the located box as it was.
  EXPECT_TRUE(Svc->Config().Ready());
}

// Uses no script, so the listing comes from the demo folder in the simulated box's tree.
TEST_F(FoldersTest, ListingIsTheBoxValueItself) {
  TOssResult r = Run(kList, "/demo");
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(
      DataOf(r),
      json::array(
          {{{"name", "readme.txt"}, {"fullPath", TSimFolders::kDemoFile}, {"isDir", false}}}));
  // The record holds the value, shared: a change through one handle shows in the other.
  TJsonValue first = r.Data.At(0);
  // Changes the entry through one handle; the next line fetches the entry afresh from the record
  // and must see the new name.
  first.PutText("name", "changed");
  EXPECT_EQ(r.Data.At(0).GetText("name"), "changed");
}

TEST_F(FoldersTest, TreeIsMadeListedAndRemoved) {
  const std::string folder =
      "/jobs/Gr\xC3\xBC\xC3\x9F"
      "e 1";
  // /jobs was not made beforehand; the listing below shows that making the nested folder made its
  // parent too.
  EXPECT_EQ(Run(kMakeDir, folder).Code, 0);
  EXPECT_TRUE(Tree.HasFolder(folder));
  // Made already: the box says false.
  TOssResult r = Run(kMakeDir, folder);
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, "Unknown Server error!");

  r = Run(kList, "/jobs");
  ASSERT_EQ(r.Code, 0) << r.Msg;
  // Exactly one entry: the refused second MakeDir added nothing.
  ASSERT_EQ(r.Data.Size(), 1u);
  EXPECT_EQ(r.Data.At(0).GetText("fullPath"), folder);

  // A folder with entries goes too: the operation always asks for that.
  r = Run(kDelete, "/jobs");
  EXPECT_EQ(r.Code, 0) << r.Msg;
  // The child is checked in the tree, and the listing after it shows that /jobs itself is gone as
  // well.
  EXPECT_FALSE(Tree.HasFolder(folder));
  r = Run(kList, "/jobs");
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, kList.FailPrefix + R"({"msg":"path not found","status":404})");
}

}  // namespace
}  // namespace oss::test
