// The simulated box itself: what every other test relies on when it scripts answers, adds
// routes and reads the record.
#include "SimBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "HttpRequest.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

struct TGot {
  int32_t Status = 0;
  std::string Text;
};

// One exchange; raises platform::THttpError when it fails.
TGot Fetch(const std::string& AMethod, const std::string& AUrl) {
  auto request = platform::NewHttpRequest(platform::THttpKind::Client);
  request->Open(AMethod, AUrl);
  request->Send();
  return TGot{request->Status(), request->ResponseText()};
}

// The failed second box must also leave the first one's ports alone, hence the request after it.
TEST(SimBox, ABoundAddressCannotBeBoundTwice) {
  TSimBox box(LoopbackIp());
  EXPECT_THROW(TSimBox again(LoopbackIp()), std::runtime_error);
  // The first box still serves.
  EXPECT_EQ(Fetch("GET", box.Addr() + "token/new").Status, 200);
}

// Scripts are used up in the order given: one 502, two "busy" answers, then 204 without end. The
// five requests walk through them, and after the reset the box's own route answers again.
TEST(SimBox, ScriptsComeInOrderBeforeTheRoute) {
  TSimBox box(LoopbackIp());
  box.SetOrgCode("org");
  const std::string url = box.Addr() + "token/orgCode";
  box.ScriptOnce("GET", "token/orgCode", TSimAnswer::NotJson(502));
  box.Script("GET", "token/orgCode", TSimAnswer::Envelope(4, "busy"), 2);
  box.Script("GET", "token/orgCode", TSimAnswer::Empty(204));  // until reset

  EXPECT_EQ(Fetch("GET", url).Status, 502);
  EXPECT_EQ(Fetch("GET", url).Text, R"({"msg":"busy","status":4})");
  EXPECT_EQ(Fetch("GET", url).Text, R"({"msg":"busy","status":4})");
  EXPECT_EQ(Fetch("GET", url).Status, 204);
  EXPECT_EQ(Fetch("GET", url).Status, 204);
  // Another method of the same path is not scripted.
  EXPECT_EQ(Fetch("POST", url).Status, 404);
  box.ResetScripts();
  EXPECT_EQ(Fetch("GET", url).Text, R"({"data":"org","msg":"OK","status":0})");
}

// Addr() ends in a slash, so the first request goes out with two. The record keeps the path and
// query as sent, while the lookup ignores leading slashes and Param decodes: "a%20b%2Bc" gives "a
// b+c", and "+" gives a space.
TEST(SimBox, PathsMeetRoutesWithoutTheirLeadingSlashes) {
  TSimBox box(LoopbackIp());
  box.Route("GET", "/view/findUuid",
            [](const TSimRequest& r) { return TSimAnswer::Ok(r.Param("fullPath")); });
  EXPECT_EQ(Fetch("GET", box.Addr() + "/view/findUuid?fullPath=a%20b%2Bc&seed=1").Text,
            R"({"data":"a b+c","msg":"OK","status":0})");
  EXPECT_EQ(Fetch("GET", box.Addr() + "view/findUuid?fullPath=x+y").Text,
            R"({"data":"x y","msg":"OK","status":0})");
  const auto seen = box.RequestsTo("view/findUuid", "GET");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Path, "//view/findUuid");
  EXPECT_EQ(seen[0].RawQuery, "fullPath=a%20b%2Bc&seed=1");
  EXPECT_EQ(seen[0].Port, kSimApiPort);
  EXPECT_EQ(seen[1].Path, "/view/findUuid");
  EXPECT_TRUE(box.RequestsTo("view/findUuid", "POST").empty());
}

TEST(SimBox, PrefixRoutesServeTheStoragePort) {
  TSimBox box(LoopbackIp());
  // The explicit length keeps the leading zero byte, at which a plain literal would end. Five
  // bytes and the 13 of "/files/a/b.nc" make the 18 expected below.
  box.Route(
      "GET", "files/*",
      [](const TSimRequest& r) { return TSimAnswer::Bytes(std::string("\0bin:", 5) + r.Path); },
      kSimStoragePort);
  // Matches "files/special/x" as the route above does, and must win. It is both the longer prefix
  // and the later one, so the test does not tell which of these decides.
  box.Route(
      "GET", "files/special/*", [](const TSimRequest&) { return TSimAnswer::Bytes("special"); },
      kSimStoragePort);
  EXPECT_EQ(Fetch("GET", box.StorageUrl("files/a/b.nc")).Text,
            std::string("\0bin:/files/a/b.nc", 18));
  EXPECT_EQ(Fetch("GET", box.StorageUrl("files/special/x")).Text, "special");
  // The API port has no such route.
  EXPECT_EQ(Fetch("GET", box.Addr() + "files/a/b.nc").Status, 404);
  // The request answered with 404 is recorded too, along with the two to the storage port.
  EXPECT_EQ(box.Requests().size(), 3u);
}

TEST(SimBox, ADelayedAnswerIsCutShortWhenTheBoxGoes) {
  auto box = std::make_unique<TSimBox>(LoopbackIp());
  box->Script("GET", "token/new", TSimAnswer::Ok("late").After(std::chrono::minutes(10)));
  const std::string url = box->Addr() + "token/new";
  // The URL is captured by value because the box is destroyed while this thread still runs.
  std::thread client([url] {
    try {
      EXPECT_NE(Fetch("GET", url).Status, 200);
    } catch (const platform::THttpError&) {
      // a broken-off exchange is as good
    }
  });
  // Makes sure the request has arrived before the box goes; otherwise the client might find no
  // server, and the delay would not be tested.
  ASSERT_TRUE(box->WaitForRequests("token/new", 1));
  box.reset();  // returns although the answer was to wait ten minutes
  client.join();
}

// The answer to the POST is ignored, since only its arrival matters. The second wait is for a path
// never requested, so it must run out its 20 ms and return false.
TEST(SimBox, WaitForRequestsSeesRequestsOfOtherThreads) {
  TSimBox box(LoopbackIp());
  std::thread client([&] { Fetch("POST", box.Addr() + "task/finishPart?uuid=1"); });
  EXPECT_TRUE(box.WaitForRequests("task/finishPart", 1));
  client.join();
  EXPECT_FALSE(box.WaitForRequests("task/finishResult", 1, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace oss::test
