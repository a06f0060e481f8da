// Round trips of the library's requests against a box that answers far faster than the
// simulated box (FastBox.h), so that the client's own cost shows, each beside a bare libcurl
// loop doing the same on the same path:
// - the small text request (GetOrgCode, a GET) beside one reused easy handle per thread, the
//   best a client of libcurl does;
// - a task command (MoveTask, a POST, which goes out on a new connection of its own) beside an
//   easy handle that opens a new connection for every POST;
// - one bare request object exchange, to show what the service's own steps add.
// On 1, 8 and 32 threads.
//   request_bench [--benchmark_filter=...]   (REQUEST_BENCH_CALLS: see main)
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

#include "FastBox.h"
#include "HttpFactory.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace {

constexpr const char* kTask = "task0000000000000000000000000001";

// One located service and its box for the whole run.
struct TBench {
  oss::test::TLibraryEnv Env;
  std::string Ip = oss::test::LoopbackIp();
  oss::bench::TFastBox Box{Ip, 8091, "bench-org"};
  oss::TIntfRef<oss::TCorvelSvc> Svc;

  TBench() {
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
  }
  std::string Url(const char* APath) const { return "http://" + Ip + ":8091/" + APath; }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void Finish(benchmark::State& AState) { AState.SetItemsProcessed(AState.iterations()); }

void BM_GetOrgCode(benchmark::State& AState) {
  TBench& b = Bench();
  for (auto _ : AState) {
    std::string code = b.Svc->GetOrgCode();
    if (code.empty()) {
      AState.SkipWithError("empty organisation code");
      break;
    }
    benchmark::DoNotOptimize(code);
  }
  Finish(AState);
}

void BM_MoveTask(benchmark::State& AState) {
  TBench& b = Bench();
  for (auto _ : AState) {
    oss::TOssResult r;
    b.Svc->MoveTask(kTask, 1, true, r);
    if (r.Code != 0) {
      AState.SkipWithError(("MoveTask failed: " + r.Msg).c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  Finish(AState);
}

size_t Collect(char* AData, size_t ASize, size_t ACount, void* AUser) {
  static_cast<std::string*>(AUser)->append(AData, ASize * ACount);
  return ASize * ACount;
}

using TCurl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

TCurl NewCurl(const std::string& AUrl, std::string& AText) {
  TCurl curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, AUrl.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &AText);
  return curl;
}

void Loop(benchmark::State& AState, CURL* ACurl, std::string& AText) {
  for (auto _ : AState) {
    AText.clear();
    if (curl_easy_perform(ACurl) != CURLE_OK || AText.empty()) {
      AState.SkipWithError("libcurl exchange failed");
      break;
    }
    benchmark::DoNotOptimize(AText);
  }
  Finish(AState);
}

// libcurl at its best: one easy handle per thread for the whole loop, the answer collected.
void BM_CurlReusedHandle(benchmark::State& AState) {
  std::string text;
  TCurl curl = NewCurl(Bench().Url("token/orgCode"), text);
  Loop(AState, curl.get(), text);
}

// The same POST as MoveTask's (query, JSON content type, no body), each on a new connection
// that is closed after its answer.
void BM_CurlFreshPost(benchmark::State& AState) {
  TBench& b = Bench();
  std::string text;
  const std::string url = b.Url("task/move") + std::string("?uuid=") + kTask +
                          "&accessToken=bench-org&index=1&relative=True";
  TCurl curl = NewCurl(url, text);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
  Loop(AState, curl.get(), text);
}

void BM_BareExchange(benchmark::State& AState) {
  const std::string url = Bench().Url("token/orgCode");
  for (auto _ : AState) {
    auto request = oss::CreateXmlHttp();
    request->Open("GET", url);
    request->Send();
    benchmark::DoNotOptimize(request->ResponseText());
  }
  Finish(AState);
}

}  // namespace

// Each benchmark on 1, 8 and 32 threads. With REQUEST_BENCH_CALLS=N each makes N calls in all
// (N / threads on each thread), so that the whole process can be timed for a fixed amount of
// work: request_bench --benchmark_filter='BM_GetOrgCode/.*threads:8$'.
int main(int argc, char** argv) {
  const char* calls = std::getenv("REQUEST_BENCH_CALLS");
  const long total = calls ? std::atol(calls) : 0;
  const std::pair<const char*, void (*)(benchmark::State&)> benches[] = {
      {"BM_GetOrgCode", BM_GetOrgCode},     {"BM_CurlReusedHandle", BM_CurlReusedHandle},
      {"BM_MoveTask", BM_MoveTask},         {"BM_CurlFreshPost", BM_CurlFreshPost},
      {"BM_BareExchange", BM_BareExchange},
  };
  for (const auto& [name, fn] : benches) {
    for (int threads : {1, 8, 32}) {
      auto* b = benchmark::RegisterBenchmark(name, fn)->Threads(threads)->UseRealTime()->Unit(
          benchmark::kMicrosecond);
      if (total > 0) b->Iterations(std::max(1L, total / threads));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
