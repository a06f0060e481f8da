// Download of a large file from the simulated storage server through the service (with and
// without the MD5 check), beside `curl -s -o FILE URL` of the same object, and the process's
// peak resident memory after each, to show that memory does not grow with the file.
//   download_bench [--benchmark_filter=...]    (size: env DOWNLOAD_BENCH_MIB, default 1024)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SimBox.h"
#include "SimBoxStorage.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSmallUuid = "5ma11000000000000000000000000000";
constexpr const char* kLargeUuid = "1a49e000000000000000000000000000";

uint64_t LargeSize() {
  const char* mib = std::getenv("DOWNLOAD_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024ull) << 20;
}

double PeakRssMiB(int AWho) {
  rusage usage{};
  getrusage(AWho, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// One located service, its box with a small and a large generated file.
struct TBench {
  oss::test::TLibraryEnv Env;
  oss::test::TTempDir Out;
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TSimBox Box{Ip};
  oss::TIntfRef<oss::TCorvelSvc> Svc;

  TBench() {
    auto& storage = oss::test::TSimStorage::Of(Box);
    storage.AddGeneratedFile(kSmallUuid, "small.bin", 16u << 20);
    storage.AddGeneratedFile(kLargeUuid, "large.bin", LargeSize());
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void Download(benchmark::State& AState, const char* AUuid, uint64_t ASize, bool ACheckMd5) {
  TBench& b = Bench();
  for (auto _ : AState) {
    oss::TOssResult result;
    b.Svc->DownloadFile(AUuid, "", ACheckMd5, result);
    if (result.Code != 0) {
      AState.SkipWithError(result.Msg.c_str());
      break;
    }
    AState.PauseTiming();
    fs::remove(result.Data.GetText("fileName"));
    b.Box.ClearRequests();
    AState.ResumeTiming();
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * ASize));
  AState.counters["peak_rss_MiB"] = PeakRssMiB(RUSAGE_SELF);
}

void BM_DownloadSmall(benchmark::State& AState) {
  Download(AState, kSmallUuid, 16u << 20, AState.range(0) != 0);
}
BENCHMARK(BM_DownloadSmall)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DownloadLarge(benchmark::State& AState) {
  Download(AState, kLargeUuid, LargeSize(), AState.range(0) != 0);
}
BENCHMARK(BM_DownloadLarge)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The curl command line fetching the same object from the same server, under /usr/bin/time
// (when there is one) for curl's own peak memory; the start of time and curl is timed too.
void BM_CurlLarge(benchmark::State& AState) {
  TBench& b = Bench();
  const std::string url = b.Box.StorageUrl(oss::test::TSimStorage::StoragePath(kLargeUuid));
  const std::string file = b.Out.Path() + "/curl.bin";
  const std::string stats = b.Out.Path() + "/curl.time";
  const bool timed = fs::exists("/usr/bin/time");
  double peakMiB = 0;
  for (auto _ : AState) {
    std::vector<const char*> argv;
    if (timed) argv = {"/usr/bin/time", "-f", "%M", "-o", stats.c_str()};
    for (const char* a : {"curl", "-s", "-o", file.c_str(), url.c_str()}) argv.push_back(a);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()),
                     environ) != 0) {
      AState.SkipWithError("curl cannot be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(file) != LargeSize()) {
      AState.SkipWithError("curl failed");
      break;
    }
    AState.PauseTiming();
    fs::remove(file);
    if (timed) peakMiB = std::max(peakMiB, std::atof(oss::test::ReadFile(stats).c_str()) / 1024.0);
    AState.ResumeTiming();
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LargeSize()));
  if (timed) AState.counters["curl_peak_rss_MiB"] = peakMiB;
}
BENCHMARK(BM_CurlLarge)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
