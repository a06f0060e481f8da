// The request object: what goes out on the wire for each kind of send, what comes back, and
// that every failure of the exchange raises THttpError.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "HttpRequest.h"
#include "SimBox.h"
#include "TestSupport.h"

namespace oss::platform {
namespace {

using test::TSimAnswer;
using test::TSimBox;

// Runs the request object against a simulated box on a loopback address and checks both ends of
// each exchange: what the request reports and what the box recorded. A test scripts an answer
// where it needs a particular one, then opens, optionally adds headers or limits, sends, and reads
// the result. The box's record is then fetched by path. The box is a fixture member, so each test
// starts with a new one and no recorded requests.
class HttpRequestTest : public ::testing::Test {
 protected:
  std::unique_ptr<THttpRequest> NewRequest() {
    auto request = NewHttpRequest(THttpKind::Client);
    EXPECT_NE(request, nullptr);
    return request;
  }
  // Insists on exactly one recorded request, so a silent resend or a leftover from an earlier case
  // fails here. With none recorded it returns an empty record, because back() on an empty vector
  // is undefined.
  test::TSimRequest Last(const std::string& APath) {
    const auto seen = Box.RequestsTo(APath);
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? test::TSimRequest() : seen.back();
  }

  TSimBox Box{test::LoopbackIp()};
};

TEST_F(HttpRequestTest, GetReadsStatusAndText) {
  Box.Script("GET", "any/path", TSimAnswer::Json({{"k", "v"}}, 203));
  auto request = NewRequest();
  request->Open("GET", Box.Addr() + "any/path?a=1");
  request->Send();
  EXPECT_EQ(request->Status(), 203);
  EXPECT_EQ(request->ResponseText(), R"({"k":"v"})");
  const auto seen = Last("any/path");
  EXPECT_EQ(seen.RawQuery, "a=1");
  // A GET has no body to describe, so neither header may be added on the client's own account.
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
  EXPECT_FALSE(seen.HasHeader("Expect"));
}

TEST_F(HttpRequestTest, BodiesArriveExactlyWithOnlyTheHeadersSet) {
  std::string big(300000, 'x');  // large enough for a client to think of "Expect"
  // Zero bytes would cut a body handled as a C string, and CR LF or bytes from 0x80 up would
  // change in any text conversion.
  const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF, 0, '\r', '\n', 0x80};
  struct TCase {
    const char* Name;
    const char* Method;
    bool JsonHeader;
    std::function<void(THttpRequest&)> Send;
    std::string Expected;
  };
  const TCase cases[] = {
      {"POST without a body", "POST", false, [](THttpRequest& r) { r.Send(); }, ""},
      {"POST with a JSON text", "POST", true,
       [](THttpRequest& r) { r.Send(std::string_view(R"({"a":"\u00fc"})")); }, R"({"a":"\u00fc"})"},
      {"POST with a large text", "POST", true, [&](THttpRequest& r) { r.Send(big); }, big},
      {"PUT with bytes", "PUT", false, [&](THttpRequest& r) { r.Send(bytes); },
       std::string(bytes.begin(), bytes.end())},
      {"PUT with no bytes", "PUT", false, [](THttpRequest& r) { r.Send(std::vector<uint8_t>()); },
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // All cases use one path and Last expects a single request there, so the record must be
    // emptied each time.
    Box.ClearRequests();
    auto request = NewRequest();
    request->Open(c.Method, Box.Addr() + "upload/here");
    if (c.JsonHeader) request->SetRequestHeader("Content-Type", "application/json");
    c.Send(*request);
    // Nothing is scripted for this path, so the box answers 404. That is still a completed
    // exchange: Send returns and the status can be read.
    EXPECT_EQ(request->Status(), 404);
    const auto seen = Last("upload/here");
    EXPECT_EQ(seen.Method, c.Method);
    EXPECT_EQ(seen.Body, c.Expected);
    // The length is stated for empty bodies too, as "0".
    EXPECT_EQ(seen.Header("Content-Length"), std::to_string(c.Expected.size()));
    EXPECT_EQ(seen.HasHeader("Content-Type"), c.JsonHeader);
    if (c.JsonHeader) {
      EXPECT_EQ(seen.Header("Content-Type"), "application/json");
    }
    EXPECT_FALSE(seen.HasHeader("Expect"));
  }
}

TEST_F(HttpRequestTest, PathsAreSentAsGiven) {
  auto request = NewRequest();
  request->Open("GET", Box.Addr() + "/view/findUuid?fullPath=%2Fa&seed=7");
  request->Send();
  const auto seen = Last("view/findUuid");
  // Addr() already ends in a slash, so the given leading slash makes two, and the client must not
  // merge them. The box's lookup still matches the path without them.
  EXPECT_EQ(seen.Path, "//view/findUuid");
  EXPECT_EQ(seen.Param("fullPath"), "/a");
}

TEST_F(HttpRequestTest, UnusableUrlsRaise) {
  const std::string urls[] = {
      "",
      "http//missing-colon/",
      "ftp://" + Box.Ip() + "/file",
      "file:///etc/hostname",
      "http://" + Box.Ip() + ":8091/a b",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto request = NewRequest();
    // Open and Send share the block because either one may be the call that rejects the URL.
    EXPECT_THROW(
        {
          request->Open("GET", url);
          request->Send();
        },
        THttpError);
  }
  // The URL with a space names the box's own address, so a client that escaped or cut it would
  // have left a request here.
  EXPECT_TRUE(Box.Requests().empty());
}

TEST_F(HttpRequestTest, FailedExchangesRaiseWithTheClientsText) {
  struct TCase {
    const char* Name;
    std::string Url;
    std::function<void()> Prepare;
  };
  // One case fails before a connection exists, the other after the box has accepted the request.
  const TCase cases[] = {
      {"nothing listening", "http://" + test::LoopbackIp(1) + ":8091/token/new", [] {}},
      {"a dropped connection", Box.Addr() + "drop",
       [this] { Box.Script("GET", "drop", TSimAnswer::Dropped()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    auto request = NewRequest();
    request->Open("GET", c.Url);
    try {
      request->Send();
      ADD_FAILURE() << "no exception";
    } catch (const THttpError& e) {
      EXPECT_STRNE(e.what(), "");
    }
    // Nothing was answered, so there is nothing to read.
    EXPECT_THROW(request->Status(), THttpError);
  }
}

TEST_F(HttpRequestTest, CallsOutOfOrderRaise) {
  auto request = NewRequest();
  // Nothing has been opened yet, so every call that relies on Open or on an answer must raise
  // instead of returning a default.
  EXPECT_THROW(request->SetRequestHeader("Content-Type", "application/json"), THttpError);
  EXPECT_THROW(request->Send(), THttpError);
  EXPECT_THROW(request->Status(), THttpError);
  EXPECT_THROW(request->ResponseText(), THttpError);
}

TEST_F(HttpRequestTest, ALimitThatPassesFailsTheExchange) {
  Box.Script("POST", "slow", TSimAnswer::Ok("late").After(std::chrono::seconds(30)));
  auto request = NewRequest();
  request->Open("POST", Box.Addr() + "slow");
  // Limits are set between Open and Send, and are far shorter than the 30 seconds the scripted
  // answer takes.
  request->SetTimeouts(200, 200, 300, 300);
  EXPECT_THROW(request->Send(), THttpError);
}

TEST_F(HttpRequestTest, TheFactoryCanBeSwitchedOff) {
  SetHttpFactoryAvailable(false);
  EXPECT_EQ(NewHttpRequest(THttpKind::Client), nullptr);
  EXPECT_EQ(NewHttpRequest(THttpKind::Server), nullptr);
  // The switch outlives this test's objects, so it must be turned on again or later tests in the
  // process would get null requests. The checks before it are EXPECTs, which do not return early
  // and skip this line.
  SetHttpFactoryAvailable(true);
  EXPECT_NE(NewHttpRequest(THttpKind::Server), nullptr);
}

}  // namespace
}  // namespace oss::platform
