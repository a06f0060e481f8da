// Round trips of the small text request (GetOrgCode) against the simulated box on loopback,
// beside one bare request object exchange of the same path, to show what the service's own
// steps (envelope, parse) add to the transfer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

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

void BM_GetOrgCode(benchmark::State& AState) {
  TBench& b = Bench();
  for (auto _ : AState) {
    std::string code = b.Svc->GetOrgCode();
    if (code.empty()) AState.SkipWithError("empty organisation code");
    benchmark::DoNotOptimize(code);
  }
  b.Box.ClearRequests();
}
BENCHMARK(BM_GetOrgCode)->Unit(benchmark::kMicrosecond);

void BM_BareExchange(benchmark::State& AState) {
  TBench& b = Bench();
  const std::string url = b.Box.Addr() + "token/orgCode";
  for (auto _ : AState) {
    auto request = oss::CreateXmlHttp();
    request->Open("GET", url);
    request->Send();
    benchmark::DoNotOptimize(request->ResponseText());
  }
  b.Box.ClearRequests();
}
BENCHMARK(BM_BareExchange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
