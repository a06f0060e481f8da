// The service's request layer against the simulated box: the envelope test, the access-token
// cache, the token probe of a candidate address, the text requests, and the query values as
// the box decodes them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoxRequest.h"
#include "HttpFactory.h"
#include "HttpRequest.h"
#include "SimBox.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {
namespace {

using test::TSimAnswer;
using test::TSimBox;

// A service whose stored address is a simulated box of this test's own, located.
class RequestsTest : public ::testing::Test {
 protected:
  // The box must be up before the service is made, since the service is located against it.
  // Requests recorded up to the end of set-up are dropped, so each test counts from zero.
  void SetUp() override {
    Box = std::make_unique<TSimBox>(Ip);
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    ASSERT_EQ(Svc->Config().Addr(), Box->Addr());
    Box->ClearRequests();
  }
  // The factory switch outlives a single test, so it is turned back on here even when a test stops
  // halfway. The service is released while the box still stands, as the box goes only with the
  // fixture's members.
  void TearDown() override {
    platform::SetHttpFactoryAvailable(true);
    Svc.reset();
  }

  // Counts what arrived since the last ClearRequests. The box records a request before it picks an
  // answer, so failed and dropped exchanges count too.
  size_t TokenRequests() const { return Box->RequestsTo("token/new").size(); }

  test::TLibraryEnv Env;
  const std::string Ip = test::LoopbackIp();
  std::unique_ptr<TSimBox> Box;
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(RequestsTest, EnvelopeTest) {
  struct TCase {
    const char* Body;
    bool Passes;
  };
  // A missing status passes but a missing msg does not. The msg must match exactly, so "ok" and
  // "OK " with its trailing blank both fail, and data plays no part in the outcome.
  const TCase cases[] = {
      {R"({"status":0,"msg":"OK","data":"x"})", true},
      {R"({"status":0,"msg":"OK","data":[1,{"a":null}]})", true},
      {R"({"status":0,"msg":"OK"})", true},
      {R"({"msg":"OK"})", true},
      {R"({"status":0,"msg":"ok","data":"x"})", false},
      {R"({"status":0,"msg":"OK ","data":"x"})", false},
      {R"({"status":0,"data":"x"})", false},
      {R"({"status":1,"msg":"OK","data":"x"})", false},
      {R"({"status":-1,"msg":"OK"})", false},
      {R"({"status":0,"msg":"Token expired"})", false},
      {R"([1,2])", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    EXPECT_EQ(Svc->IsResponseOK(TJsonValue::Parse(c.Body)), c.Passes);
  }
  // An answer that is not JSON cannot be tested: the callers' exception path takes over.
  EXPECT_THROW(Svc->IsResponseOK(TJsonValue::Parse("<html>Bad Gateway</html>")), std::exception);
  // A value that holds no JSON throws, whereas the array in the table above is valid JSON and
  // merely gives false.
  EXPECT_THROW(Svc->IsResponseOK(TJsonValue()), std::exception);
}

TEST_F(RequestsTest, SetResultOverwritesEveryField) {
  TOssResult result;
  TJsonValue first = TJsonValue::NewObject({{"fileName", "a"}});
  // The same result object is filled twice, so anything the second call fails to replace would
  // show up in the checks below.
  TCorvelSvc::SetResult(15, "first", first, result);
  EXPECT_TRUE(result.Data.SameAs(first));
  TJsonValue second = TJsonValue::NewObject();
  TCorvelSvc::SetResult(0, "second", second, result);
  EXPECT_EQ(result.Code, 0);
  EXPECT_EQ(result.Msg, "second");
  EXPECT_TRUE(result.Data.SameAs(second));
  // Data is replaced as a whole, not merged: the member set through the first object is gone.
  EXPECT_FALSE(result.Data.HasMember("fileName"));
}

TEST_F(RequestsTest, AccessTokenIsCachedAfterSuccess) {
  Box->SetToken("tok-1");
  EXPECT_EQ(Svc->GetAccessToken(), "tok-1");
  // The box would now answer "tok-2", so getting "tok-1" again can only come from the service's
  // own cache.
  Box->SetToken("tok-2");
  EXPECT_EQ(Svc->GetAccessToken(), "tok-1");
  const auto requests = Box->RequestsTo("token/new");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Path, "/token/new");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Body, "");
}

TEST_F(RequestsTest, AccessTokenIsAskedAgainAfterEachFailure) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
  };
  // Only status 200, a passing envelope and a non-empty data text together make a token worth
  // keeping; each case breaks at least one of these.
  const TCase cases[] = {
      {"status 500 with a passing envelope",
       TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "t"}}, 500)},
      {"status 201 with a passing envelope",
       TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "t"}}, 201)},
      {"a text that is not JSON", TSimAnswer::NotJson()},
      {"an empty body", TSimAnswer::Empty()},
      {"data empty text", TSimAnswer::Ok("")},
      {"no data", TSimAnswer::Envelope(0, "OK")},
      {"a failed envelope", TSimAnswer::Envelope(3, "Invalid org", "t")},
      {"a dropped connection", TSimAnswer::Dropped()},
  };
  Box->SetToken("good");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box->ClearRequests();
    // The script is used up by one request, after which the box's route answers "good". A silent
    // second attempt within the same call would therefore return "good" and raise the count to 2.
    Box->ScriptOnce("GET", "token/new", c.Answer);
    EXPECT_EQ(Svc->GetAccessToken(), "");
    // A count of 0 here would mean that the failure of the previous case had been cached as an
    // answer.
    EXPECT_EQ(TokenRequests(), 1u);
  }
  // Every failure left the cache empty: the next call asks and keeps what it gets.
  Box->ClearRequests();
  EXPECT_EQ(Svc->GetAccessToken(), "good");
  EXPECT_EQ(Svc->GetAccessToken(), "good");
  EXPECT_EQ(TokenRequests(), 1u);
}

TEST_F(RequestsTest, AccessTokenWithNothingListeningIsEmptyAndAskedAgain) {
  Box.reset();  // the port now refuses connections
  EXPECT_EQ(Svc->GetAccessToken(), "");
  // The new box takes over the same address and starts with an empty record, so the count below
  // covers only the call made after its return.
  Box = std::make_unique<TSimBox>(Ip);
  Box->SetToken("back");
  EXPECT_EQ(Svc->GetAccessToken(), "back");
  EXPECT_EQ(TokenRequests(), 1u);
}

TEST_F(RequestsTest, ConcurrentFirstCallsAllGetAToken) {
  Box->SetToken("shared");
  // Sized up front because each thread writes its own element by reference; the vector must not
  // grow or move before the joins.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (auto& t : tokens) threads.emplace_back([&] { t = Svc->GetAccessToken(); });
  for (auto& t : threads) t.join();
  for (const auto& t : tokens) EXPECT_EQ(t, "shared");
  // The number of requests is left open, as several threads may ask before one of them has stored
  // a token. What must hold is that a later call adds none.
  const size_t asked = TokenRequests();
  EXPECT_EQ(Svc->GetAccessToken(), "shared");
  EXPECT_EQ(TokenRequests(), asked);
}

TEST_F(RequestsTest, ProbeTokenAsksTheCandidateAndLeavesTheCacheAlone) {
  // A second loopback address lets both boxes listen on the same ports side by side.
  TSimBox other(test::LoopbackIp(1));
  other.SetToken("other-token");
  Box->SetToken("own-token");

  EXPECT_TRUE(Svc->ProbeToken(other.Ip()));
  const auto probes = other.RequestsTo("token/new");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(TokenRequests(), 0u);
  // The settings still name the box in use, and the cache is still empty.
  EXPECT_EQ(Svc->Config().Ip(), Ip);
  // Had the probe stored what it received, this would give "other-token" and the box in use would
  // not be asked at all.
  EXPECT_EQ(Svc->GetAccessToken(), "own-token");
  EXPECT_EQ(TokenRequests(), 1u);

  // A probe after the cache is filled still asks the candidate and changes nothing.
  other.SetToken("later");
  EXPECT_TRUE(Svc->ProbeToken(other.Ip()));
  EXPECT_EQ(Svc->GetAccessToken(), "own-token");
  EXPECT_EQ(TokenRequests(), 1u);
}

TEST_F(RequestsTest, ProbeTokenFailures) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
  };
  const TCase cases[] = {
      {"data empty text", TSimAnswer::Ok("")},
      {"a text that is not JSON", TSimAnswer::NotJson()},
      {"status 404", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "t"}}, 404)},
      {"a failed envelope", TSimAnswer::Envelope(1, "OK", "t")},
      {"a dropped connection", TSimAnswer::Dropped()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each answer serves one probe only, so the box is back to its normal route for the successful
    // probe at the end.
    Box->ScriptOnce("GET", "token/new", c.Answer);
    EXPECT_FALSE(Svc->ProbeToken(Ip));
  }
  EXPECT_FALSE(Svc->ProbeToken(test::LoopbackIp(2)));  // nothing listens there
  EXPECT_FALSE(Svc->ProbeToken(""));                   // no URL can be formed
  // The same address passes once the scripts are spent, so the failures above came from the
  // answers and left nothing behind. This relies on the box starting with a non-empty token, since
  // none is set here.
  EXPECT_TRUE(Svc->ProbeToken(Ip));
}

// The IPv4 rule lets blanks stand around the address: the token probe goes to the address
// as it was stored, without them.
TEST_F(RequestsTest, SelectServerIpWithBlanksProbesTheStoredAddress) {
  EXPECT_TRUE(Svc->SelectServerIp(" " + Ip + "\t"));
  EXPECT_TRUE(Svc->Config().Ready());
  EXPECT_EQ(Svc->GetServerIp(), Ip);
  EXPECT_EQ(TokenRequests(), 1u);
  // A NUL inside fails the rule: nothing is probed and the address stays.
  EXPECT_FALSE(Svc->SelectServerIp(Ip + std::string("\0.5", 3)));
  EXPECT_EQ(Svc->GetServerIp(), Ip);
  // The count stays at the one probe made by the accepted address.
  EXPECT_EQ(TokenRequests(), 1u);
}

// The three text requests differ only in their path.
struct TTextRequest {
  const char* Path;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  std::string (*Call)(TCorvelSvc&);
  // A pointer to the setter of the matching box value, so that a test can change what the box
  // answers for this row.
  void (TSimBox::*Set)(std::string);
};
const TTextRequest kTextRequests[] = {
    {"token/orgCode", [](TCorvelSvc& s) { return s.GetOrgCode(); }, &TSimBox::SetOrgCode},
    {"token/svcVersion", [](TCorvelSvc& s) { return s.GetServiceVersion(); },
     &TSimBox::SetSvcVersion},
    {"token/rcToken", [](TCorvelSvc& s) { return s.GetRcToken(); }, &TSimBox::SetRcToken},
};

TEST_F(RequestsTest, TextRequestsAskTheBoxOnEveryCall) {
  for (const TTextRequest& r : kTextRequests) {
    SCOPED_TRACE(r.Path);
    Box->ClearRequests();
    (Box.get()->*r.Set)("first \xE6\x97\xA5");
    EXPECT_EQ(r.Call(*Svc.get()), "first \xE6\x97\xA5");
    (Box.get()->*r.Set)("second");
    EXPECT_EQ(r.Call(*Svc.get()), "second");
    const auto requests = Box->RequestsTo(r.Path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "GET");
    // Unlike the access-token request, these carry no Content-Type header.
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    // This counts the whole record, not just this path, so it also shows that no token request
    // went along with the two calls.
    EXPECT_EQ(Box->Requests().size(), 2u);
  }
}

TEST_F(RequestsTest, TextRequestsGiveEmptyTextForFailedAnswers) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
  };
  // A missing or null data gives empty text even though its envelope passes; a null must not come
  // out as the text "null".
  const TCase cases[] = {
      {"no data", TSimAnswer::Envelope(0, "OK")},
      {"data null", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", nullptr}})},
      {"status 201 with a passing envelope",
       TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "t"}}, 201)},
      {"status 500", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "t"}}, 500)},
      {"a text that is not JSON", TSimAnswer::NotJson()},
      {"an empty body", TSimAnswer::Empty()},
      {"a failed envelope", TSimAnswer::Envelope(2, "Unauthorized", "t")},
      {"a dropped connection", TSimAnswer::Dropped()},
      // 100000 levels deep: counts as no JSON rather than running the host out of stack.
      {"data nested too deep",
       TSimAnswer::NotJson(200, R"({"status":0,"msg":"OK","data":)" + std::string(100000, '[') +
                                    std::string(100000, ']') + "}")},
  };
  // Every request is paired with every case. Each call uses up its script, so no answer leaks into
  // the next pair.
  for (const TTextRequest& r : kTextRequests) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(r.Path) + ": " + c.Name);
      Box->ScriptOnce("GET", r.Path, c.Answer);
      EXPECT_EQ(r.Call(*Svc.get()), "");
    }
  }
  // A data value that is not text reads as its JSON text.
  Box->ScriptOnce("GET", "token/svcVersion", TSimAnswer::Ok({{"major", 2}}));
  EXPECT_EQ(Svc->GetServiceVersion(), R"({"major":2})");
}

TEST_F(RequestsTest, NothingIsSentWhileNoBoxIsLocated) {
  // The box still listens and its address is still stored; clearing this flag alone must hold the
  // requests back.
  Svc->Config().SetReady(false);
  for (const TTextRequest& r : kTextRequests) {
    SCOPED_TRACE(r.Path);
    EXPECT_EQ(r.Call(*Svc.get()), "");
  }
  EXPECT_TRUE(Box->Requests().empty());
}

TEST_F(RequestsTest, NoRequestObject) {
  platform::SetHttpFactoryAvailable(false);
  EXPECT_EQ(CreateXmlHttp(), nullptr);
  EXPECT_EQ(CreateServerXmlHttp(), nullptr);
  EXPECT_EQ(Svc->GetAccessToken(), "");
  EXPECT_FALSE(Svc->ProbeToken(Ip));
  for (const TTextRequest& r : kTextRequests) {
    SCOPED_TRACE(r.Path);
    EXPECT_EQ(r.Call(*Svc.get()), "");
  }
  // The box was reachable throughout, so an empty record shows that the empty results came from
  // the missing request object and not from failed exchanges.
  EXPECT_TRUE(Box->Requests().empty());
  // Nothing was cached meanwhile.
  platform::SetHttpFactoryAvailable(true);
  Box->SetToken("now");
  EXPECT_EQ(Svc->GetAccessToken(), "now");
}

// Sends one GET with the query `AQuery` to "view/list" of the box and gives what it saw.
test::TSimRequest SendQuery(TSimBox& ABox, const box::TQuery& AQuery) {
  auto request = CreateXmlHttp();
  EXPECT_NE(request, nullptr);
  const box::TReply reply = box::Exchange(
      *request, "GET", box::FormUrl(ABox.Addr(), "view/list", AQuery), box::TContentType::None);
  // The box records the request before it finds that no route matches, so the query can be read
  // back despite the 404.
  EXPECT_EQ(reply.Status, 404);  // no route: only the record matters here
  const auto seen = ABox.RequestsTo("view/list");
  EXPECT_FALSE(seen.empty());
  // An empty record gives a blank request instead of reading the last element of an empty vector;
  // the callers' comparisons then fail in the normal way.
  return seen.empty() ? test::TSimRequest() : seen.back();
}

TEST_F(RequestsTest, QueryTextsReachTheBoxAsTheSameBytes) {
  // The box reads "+" as a space and "%XX" as a byte, so each text survives only if it was escaped
  // on the way out. Sent raw, "%41" would arrive as "A", "+plus+" as " plus ", and "a&b=c" would
  // split into two parameters.
  const std::string texts[] = {
      "a b",
      "a&b=c",
      "#fragment",
      "100%",
      "%41",
      "+plus+",
      "/Gr\xC3\xBC\xC3\x9F"
      "e/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.dxf",
      "C:\\parts\\file name.nc",
      "?q=1;x",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Box->ClearRequests();
    const auto seen =
        SendQuery(*Box, box::TQuery().Text("fullPath", text).Text("searchText", text));
    EXPECT_EQ(seen.Param("fullPath"), text);
    EXPECT_EQ(seen.Param("searchText"), text);
    // Param gives empty text for an absent name too, so for the empty text only this count proves
    // that both parameters were sent.
    ASSERT_EQ(seen.Params.size(), 2u);
  }
}

TEST_F(RequestsTest, QueryIdentifiersBooleansAndIntegersGoInAsTheyStand) {
  // These hold braces and punctuation that an escaping step might rewrite, but none of "&", "+",
  // "%" or "#", which would change how the query is read.
  const std::string uuids[] = {
      "0123456789abcdef0123456789ABCDEF",
      "{B3B41A42-EC3A-4378-B73F-F2A3A2BB7F32}",
      "a.b_c~d!$'()*,;:@/",
  };
  for (const std::string& uuid : uuids) {
    SCOPED_TRACE(uuid);
    Box->ClearRequests();
    const auto seen = SendQuery(*Box, box::TQuery()
                                          .Id("uuid", uuid)
                                          .Bool("top", true)
                                          .Bool("relative", false)
                                          .Int("index", -3)
                                          .Id("accessToken", "t0k"));
    // The raw query is compared because decoding would hide an escape: "%7B" and "{" read the same
    // afterwards. The parameters keep the order of the calls, and booleans are written with a
    // capital letter.
    EXPECT_EQ(seen.RawQuery, "uuid=" + uuid + "&top=True&relative=False&index=-3&accessToken=t0k");
  }
}

TEST(BoxRequest, SeedsLieInTheirRanges) {
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t seed = box::NewSeed();
    ASSERT_GE(seed, 0);
    ASSERT_LE(seed, 9999);
    const int32_t lookup = box::NewLookupSeed();
    ASSERT_GE(lookup, 0);
    ASSERT_LE(lookup, 999);
    seen.insert(seed);
  }
  // Repeats are expected with 2000 draws from 10000 values. Even draws give about 1800 different
  // ones, so 1000 leaves a wide margin against chance failures.
  EXPECT_GT(seen.size(), 1000u);  // drawn anew, not one fixed value
}

}  // namespace
}  // namespace oss
