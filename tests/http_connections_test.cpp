// The request objects' connections: kept open and used again by later request objects on any
// thread, replaced without a failure when the server has closed them, never carrying one
// exchange's settings into the next; and the cap on the size of an answer.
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

TEST(HttpConnectionsTest, LaterRequestObjectsUseTheOpenConnection) {
  TRawHttpServer server(test::LoopbackIp(2), kPort, [](const TSeen& s) {
    return TReply{200, "\"" + s.Target + "\""};
  });
  for (int i = 0; i < 5; ++i) {
    std::string text;
    EXPECT_EQ(Exchange(i % 2 ? "POST" : "GET", server.Url("n" + std::to_string(i)), &text,
                       i % 2 ? "{\"a\":1}" : ""),
              200);
    EXPECT_EQ(text, "\"/n" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(server.Connections(), 1);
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

// A kept connection that the server closes, idle or just as the next request arrives, is
// replaced by a new one; the caller sees only answers, and a body goes out whole again.
TEST(HttpConnectionsTest, AConnectionTheServerClosedIsReplaced) {
  struct TCase {
    const char* Name;
    bool CloseInsteadOfAnswer;  // else: close after the answer
  };
  for (const TCase c : {TCase{"closed after its answer", false},
                        TCase{"closed as the next request arrives", true}}) {
    SCOPED_TRACE(c.Name);
    TRawHttpServer server(test::LoopbackIp(2), kPort, [&](const TSeen& s) {
      TReply r{200, s.Body.empty() ? "{}" : s.Body};
      if (c.CloseInsteadOfAnswer)
        r.CloseInsteadOfAnswer = s.OnConnection == 2;
      else
        r.CloseAfter = true;
      return r;
    });
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const std::string body = "{\"n\":" + std::to_string(i) + "}";
      std::string text;
      EXPECT_EQ(Exchange(i % 2 ? "POST" : "GET", server.Url("x"), &text, i % 2 ? body : ""), 200);
      EXPECT_EQ(text, i % 2 ? body : "{}");
      // Let the close reach the client before the next request.
      if (!c.CloseInsteadOfAnswer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(server.Connections(), 4);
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
// same connection set: method, headers, body and time limits.
TEST(HttpConnectionsTest, NoSettingPassesToTheNextExchange) {
  TRawHttpServer server(test::LoopbackIp(2), kPort, [](const TSeen& s) {
    TReply r{200, "{}"};
    if (s.Target == "/slow") r.Delay = std::chrono::milliseconds(1500);
    return r;
  });
  {
    auto request = NewHttpRequest(THttpKind::Server);
    request->Open("PUT", server.Url("first"));
    request->SetRequestHeader("Content-Type", "application/json");
    request->SetRequestHeader("X-Extra", "1");
    request->SetTimeouts(100, 100, 200, 200);
    request->Send(std::string_view("{\"a\":1}"));
    EXPECT_EQ(request->Status(), 200);
  }
  auto request = NewHttpRequest(THttpKind::Client);
  request->Open("GET", server.Url("slow"));
  ASSERT_NO_THROW(request->Send());  // beyond the first exchange's limits
  EXPECT_EQ(request->Status(), 200);

  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Connection, seen[0].Connection);  // the same connection, so a real check
  EXPECT_EQ(seen[1].Method, "GET");
  EXPECT_EQ(seen[1].Body, "");
  for (const char* h : {"Content-Type", "X-Extra", "Content-Length"}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(seen[1].Head.find(h), std::string::npos);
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
