// The request objects' connections: kept open and used again by later GETs on any thread, a
// new one for every other request, replaced without a failure when the server has closed them,
// never carrying one exchange's settings into the next; and the cap on the size of an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpRequest.h"
#include "RawHttpServer.h"
#include "TestSupport.h"

namespace oss::platform {
namespace {

using test::TRawHttpServer;
using TReply = TRawHttpServer::TReply;
using TSeen = TRawHttpServer::TSeen;

constexpr uint16_t kPort = 8091;

// One exchange on a new request object; gives the status, raises THttpError on failure.
int32_t Exchange(const std::string& AMethod, const std::string& AUrl, std::string* AText = nullptr,
                 const std::string& ABody = "") {
  auto request = NewHttpRequest(THttpKind::Client);
  EXPECT_NE(request, nullptr);
  request->Open(AMethod, AUrl);
  if (ABody.empty())
    request->Send();
  else
    request->Send(std::string_view(ABody));
  if (AText) *AText = request->ResponseText();
  return request->Status();
}

// GETs share the open connection; every other request goes out as the first request of a new
// connection of its own.
TEST(HttpConnectionsTest, GetsUseTheOpenConnectionOtherRequestsANewOne) {
  TRawHttpServer server(test::LoopbackIp(2), kPort, [](const TSeen& s) {
    return TReply{200, "\"" + s.Target + "\""};
  });
  const char* const methods[] = {"GET", "GET", "POST", "GET", "PUT", "GET", "GET"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    std::string text;
    const bool get = std::string(methods[i]) == "GET";
    EXPECT_EQ(Exchange(methods[i], server.Url("n" + std::to_string(i)), &text, get ? "" : "{}"),
              200);
    EXPECT_EQ(text, "\"/n" + std::to_string(i) + "\"");
  }
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 7u);
  for (const TSeen& s : seen) {
    SCOPED_TRACE(s.Target);
    if (s.Method == "GET") {
      EXPECT_EQ(s.Connection, 1);
    } else {
      EXPECT_EQ(s.OnConnection, 1);
    }
  }
  EXPECT_EQ(server.Connections(), 3);
}

TEST(HttpConnectionsTest, ThreadsShareConnectionsWithoutMixingAnswers) {
  TRawHttpServer server(test::LoopbackIp(2), kPort, [](const TSeen& s) {
    return TReply{200, s.Target};
  });
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string path = "t" + std::to_string(t) + "/" + std::to_string(i);
        std::string text;
        try {
          if (Exchange("GET", server.Url(path), &text) != 200 || text != "/" + path) ++wrong;
        } catch (const THttpError&) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.Seen().size(), static_cast<size_t>(kThreads * kEach));
  // Never more connections than requests in flight at once.
  EXPECT_LE(server.Connections(), kThreads);
}

// A kept connection that the server has closed, idle or just as the next GET arrives, is
// replaced by a new one without the caller seeing it, however often that happens to one
// handle. One thread, so every request object has the same handle.
TEST(HttpConnectionsTest, AConnectionTheServerClosedIsReplaced) {
  struct TCase {
    const char* Name;
    bool CloseInsteadOfAnswer;  // else: close after the answer
  };
  for (const TCase c : {TCase{"closed after its answer", false},
                        TCase{"closed as the next request arrives", true}}) {
    SCOPED_TRACE(c.Name);
    TRawHttpServer server(test::LoopbackIp(2), kPort, [&](const TSeen& s) {
      TReply r{200, "{}"};
      if (c.CloseInsteadOfAnswer)
        r.CloseInsteadOfAnswer = s.OnConnection == 2;
      else
        r.CloseAfter = true;
      return r;
    });
    constexpr int kExchanges = 12;
    for (int i = 0; i < kExchanges; ++i) {
      SCOPED_TRACE(i);
      try {
        EXPECT_EQ(Exchange("GET", server.Url("x")), 200);
      } catch (const THttpError& e) {
        ADD_FAILURE() << e.what();
      }
      // Let the close reach the client before the next request.
      if (!c.CloseInsteadOfAnswer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.Connections(), kExchanges);
  }
}

// A connection that ends after the server has read a request, before any byte of an answer:
// a GET, which changes nothing, is sent again on a new connection and answered; any other
// request is not sent again, since the server may have acted on it, and the exchange fails as
// it does on a new connection. The connection before was kept open, so a resend was possible.
TEST(HttpConnectionsTest, OnlyAGetIsSentAgainWhenItsConnectionEndsUnanswered) {
  struct TCase {
    const char* Method;
    std::string Body;
    bool Answered;
    size_t Arrivals;
  };
  const TCase cases[] = {
      {"GET", "", true, 2},
      {"POST", "", false, 1},
      {"POST", "{\"n\":1}", false, 1},
      {"PUT", std::string(100000, 'b'), false, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " with " + std::to_string(c.Body.size()) + " bytes");
    std::atomic<int> arrived{0};
    TRawHttpServer server(test::LoopbackIp(2), kPort, [&](const TSeen& s) {
      TReply r{200, "{}"};
      r.CloseInsteadOfAnswer = s.Target == "/once" && ++arrived == 1;
      return r;
    });
    EXPECT_EQ(Exchange("GET", server.Url("warm")), 200);
    auto request = NewHttpRequest(THttpKind::Client);
    request->Open(c.Method, server.Url("once"));
    try {
      request->Send(std::string_view(c.Body));
      EXPECT_TRUE(c.Answered);
      EXPECT_EQ(request->Status(), 200);
    } catch (const THttpError& e) {
      EXPECT_FALSE(c.Answered);
      EXPECT_STREQ(e.what(), "Empty reply from server");
    }
    EXPECT_EQ(arrived.load(), static_cast<int>(c.Arrivals));
  }
}

TEST(HttpConnectionsTest, ABoxStartedAgainIsReachedAgain) {
  std::string text;
  {
    TRawHttpServer first(test::LoopbackIp(2), kPort, [](const TSeen&) { return TReply{200, "1"}; });
    EXPECT_EQ(Exchange("GET", first.Url("a"), &text), 200);
  }
  TRawHttpServer second(test::LoopbackIp(2), kPort, [](const TSeen&) { return TReply{200, "2"}; });
  EXPECT_EQ(Exchange("GET", second.Url("a"), &text), 200);
  EXPECT_EQ(text, "2");
}

// Every exchange starts from the request object's defaults, whatever the one before it on the
// same handle set: method, headers, body and time limits. One thread, so the second request
// object has the first one's handle.
TEST(HttpConnectionsTest, NoSettingPassesToTheNextExchange) {
  struct TExchange {
    const char* Method;
    std::vector<std::pair<const char*, const char*>> Headers;
    std::string Body;
    bool Limits = false;  // short time limits
  };
  struct TCase {
    TExchange First;
    TExchange Second;  // without headers or limits
  };
  const TCase cases[] = {
      {{"PUT", {{"Content-Type", "application/json"}, {"X-Extra", "1"}}, "{\"a\":1}", true},
       {"GET", {}, ""}},
      {{"HEAD", {{"X-Extra", "1"}}, ""}, {"POST", {}, "{\"b\":2}"}},
      {{"PUT", {}, "bytes"}, {"POST", {}, ""}},
      {{"POST", {{"X-Extra", "1"}}, "{}"}, {"HEAD", {}, ""}},
      {{"GET", {{"X-Extra", "1"}}, ""}, {"GET", {}, ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First.Method) + " then " + c.Second.Method);
    TRawHttpServer server(test::LoopbackIp(2), kPort, [&](const TSeen& s) {
      TReply r{200, s.Method == "HEAD" ? "" : "{}"};
      // Beyond the first exchange's limits.
      if (c.First.Limits && s.Target == "/second") r.Delay = std::chrono::milliseconds(1500);
      return r;
    });
    for (const TExchange* e : {&c.First, &c.Second}) {
      auto request = NewHttpRequest(THttpKind::Server);
      request->Open(e->Method, server.Url(e == &c.First ? "first" : "second"));
      for (const auto& [name, value] : e->Headers) request->SetRequestHeader(name, value);
      if (e->Limits) request->SetTimeouts(100, 100, 200, 200);
      ASSERT_NO_THROW(request->Send(std::string_view(e->Body)));
      EXPECT_EQ(request->Status(), 200);
    }
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    const TSeen& second = seen[1];
    EXPECT_EQ(second.Method, c.Second.Method);
    EXPECT_EQ(second.Body, c.Second.Body);
    const bool carriesBody = c.Second.Method != std::string("GET") &&
                             c.Second.Method != std::string("HEAD");
    EXPECT_EQ(second.Head.find("Content-Length") != std::string::npos, carriesBody);
    for (const char* h : {"Content-Type: application/json", "X-Extra", "Expect"}) {
      SCOPED_TRACE(h);
      EXPECT_EQ(second.Head.find(h), std::string::npos);
    }
  }
}

TEST(HttpConnectionsTest, AnAnswerBeyondTheCapFailsTheExchange) {
  const std::string atCap(kMaxAnswerBytes, 'a');
  const std::string beyond(kMaxAnswerBytes + 1, 'b');
  struct TCase {
    const char* Name;
    const std::string* Body;
    bool Chunked;
    bool Fails;
  };
  const TCase cases[] = {
      {"at the cap, with its length", &atCap, false, false},
      {"at the cap, in chunks", &atCap, true, false},
      {"one byte more, with its length", &beyond, false, true},
      {"one byte more, in chunks", &beyond, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRawHttpServer server(test::LoopbackIp(2), kPort, [&](const TSeen& s) {
      TReply r{200, s.Target == "/big" ? *c.Body : "small"};
      r.Chunked = c.Chunked;
      return r;
    });
    auto request = NewHttpRequest(THttpKind::Client);
    request->Open("GET", server.Url("big"));
    if (c.Fails) {
      EXPECT_THROW(request->Send(), THttpError);
      EXPECT_THROW(request->ResponseText(), THttpError);
    } else {
      request->Send();
      EXPECT_EQ(request->ResponseText().size(), c.Body->size());
    }
    // The connection is left clean for the next exchange.
    std::string text;
    EXPECT_EQ(Exchange("GET", server.Url("next"), &text), 200);
    EXPECT_EQ(text, "small");
  }
}

// The box is on the local network: proxy settings of the environment are not followed.
TEST(HttpConnectionsTest, ProxyVariablesAreIgnored) {
  TRawHttpServer proxy(test::LoopbackIp(3), kPort, [](const TSeen&) { return TReply{502, ""}; });
  TRawHttpServer server(test::LoopbackIp(2), kPort, [](const TSeen&) { return TReply{200, "{}"}; });
  const std::string proxyUrl = proxy.Url("");
  test::TScopedEnv http("http_proxy", proxyUrl);
  test::TScopedEnv all("ALL_PROXY", proxyUrl);
  EXPECT_EQ(Exchange("GET", server.Url("a")), 200);
  EXPECT_EQ(proxy.Connections(), 0);
}

}  // namespace
}  // namespace oss::platform
