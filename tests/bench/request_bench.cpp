// Round trips of the small text request (GetOrgCode) against the simulated box on loopback,
// on 1 and 8 threads, beside a bare libcurl loop with one reused easy handle per thread on the
// same path (the best a client of libcurl does), and one bare request object exchange, to show
// what the service's own steps (envelope, parse) add to the transfer.
//   request_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "HttpFactory.h"
#include "SimBox.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace {

// One located service and its box for the whole run.
struct TBench {
  oss::test::TLibraryEnv Env;
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TSimBox Box{Ip};
  oss::TIntfRef<oss::TCorvelSvc> Svc;

  TBench() {
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void Finish(benchmark::State& AState) {
  AState.SetItemsProcessed(AState.iterations());
  if (AState.thread_index() == 0) Bench().Box.ClearRequests();
}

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
BENCHMARK(BM_GetOrgCode)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

size_t Collect(char* AData, size_t ASize, size_t ACount, void* AUser) {
  static_cast<std::string*>(AUser)->append(AData, ASize * ACount);
  return ASize * ACount;
}

// libcurl at its best: one easy handle per thread for the whole loop, the answer collected.
void BM_CurlReusedHandle(benchmark::State& AState) {
  TBench& b = Bench();
  const std::string url = b.Box.Addr() + "token/orgCode";
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string text;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &text);
  for (auto _ : AState) {
    text.clear();
    if (curl_easy_perform(curl.get()) != CURLE_OK || text.empty()) {
      AState.SkipWithError("libcurl exchange failed");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  Finish(AState);
}
BENCHMARK(BM_CurlReusedHandle)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_BareExchange(benchmark::State& AState) {
  TBench& b = Bench();
  const std::string url = b.Box.Addr() + "token/orgCode";
  for (auto _ : AState) {
    auto request = oss::CreateXmlHttp();
    request->Open("GET", url);
    request->Send();
    benchmark::DoNotOptimize(request->ResponseText());
  }
  Finish(AState);
}
BENCHMARK(BM_BareExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
