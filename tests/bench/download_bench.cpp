// Downloads of 16 MiB, 256 MiB and 1 GiB from the simulated storage server through the service,
// unchecked beside `curl -s -o FILE URL`, and with the MD5 check beside the pipeline
// `curl -s URL | tee FILE | openssl md5`; `curl -s -o /dev/null` shows how fast the simulated
// box serves. Each reports its peak resident memory (the process's own for the service, which
// must stay flat in the file size; the commands' largest for the others).
//   download_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimBox.h"
#include "SimBoxStorage.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSizesMiB[] = {16, 256, 1024};

std::string UuidOf(int64_t AMiB) {
  std::string id = "b16f11e0000000000000000000000000" + std::to_string(AMiB);
  return id.substr(id.size() - 32);
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// One located service, its box with one generated file of each size.
struct TBench {
  oss::test::TLibraryEnv Env;
  oss::test::TTempDir Out;
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TSimBox Box{Ip};
  oss::TIntfRef<oss::TCorvelSvc> Svc;

  TBench() {
    auto& storage = oss::test::TSimStorage::Of(Box);
    for (int64_t mib : kSizesMiB)
      storage.AddGeneratedFile(UuidOf(mib), "f" + std::to_string(mib) + ".bin",
                               static_cast<uint64_t>(mib) << 20);
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
  }

  std::string Url(int64_t AMiB) const {
    return Box.StorageUrl(oss::test::TSimStorage::StoragePath(UuidOf(AMiB)));
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

// Through the service: range(0) MiB, range(1) != 0 with the MD5 check.
void BM_Service(benchmark::State& AState) {
  TBench& b = Bench();
  const int64_t mib = AState.range(0);
  for (auto _ : AState) {
    oss::TOssResult result;
    b.Svc->DownloadFile(UuidOf(mib), "", AState.range(1) != 0, result);
    if (result.Code != 0) {
      AState.SkipWithError(result.Msg.c_str());
      break;
    }
    AState.PauseTiming();
    fs::remove(result.Data.GetText("fileName"));
    b.Box.ClearRequests();
    AState.ResumeTiming();
  }
  AState.SetBytesProcessed(AState.iterations() * (mib << 20));
  AState.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_Service)
    ->ArgsProduct({{16, 256, 1024}, {0, 1}})
    ->ArgNames({"MiB", "md5"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A shell command under /usr/bin/time (when there is one) for its largest process's memory.
void RunCommand(benchmark::State& AState, int64_t AMiB, const std::string& ACommand,
                const std::string& AOutput) {
  TBench& b = Bench();
  const std::string stats = b.Out.Path() + "/cmd.time";
  const bool timed = fs::exists("/usr/bin/time");
  double peakMiB = 0;
  for (auto _ : AState) {
    std::vector<const char*> argv;
    if (timed) argv = {"/usr/bin/time", "-f", "%M", "-o", stats.c_str()};
    for (const char* a : {"/bin/sh", "-c", ACommand.c_str()}) argv.push_back(a);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()),
                    environ) != 0) {
      AState.SkipWithError("the command cannot be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        (!AOutput.empty() && fs::file_size(AOutput) != static_cast<uint64_t>(AMiB) << 20)) {
      AState.SkipWithError("the command failed");
      break;
    }
    AState.PauseTiming();
    if (!AOutput.empty()) fs::remove(AOutput);
    if (timed) peakMiB = std::max(peakMiB, std::atof(oss::test::ReadFile(stats).c_str()) / 1024.0);
    AState.ResumeTiming();
  }
  AState.SetBytesProcessed(AState.iterations() * (AMiB << 20));
  if (timed) AState.counters["cmd_peak_rss_MiB"] = peakMiB;
}

// curl's own rate from the simulated box, writing nothing.
void BM_CurlToDevNull(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  RunCommand(AState, mib, "curl -s --noproxy '*' -o /dev/null '" + Bench().Url(mib) + "'", "");
}
BENCHMARK(BM_CurlToDevNull)
    ->ArgName("MiB")
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CurlToFile(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  const std::string file = Bench().Out.Path() + "/curl.bin";
  RunCommand(AState, mib, "curl -s --noproxy '*' -o '" + file + "' '" + Bench().Url(mib) + "'",
             file);
}
BENCHMARK(BM_CurlToFile)
    ->ArgName("MiB")
    ->Arg(16)
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CurlTeeMd5(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  const std::string file = Bench().Out.Path() + "/pipe.bin";
  RunCommand(AState, mib,
             "curl -s --noproxy '*' '" + Bench().Url(mib) + "' | tee '" + file +
                 "' | openssl md5 >/dev/null",
             file);
}
BENCHMARK(BM_CurlTeeMd5)
    ->ArgName("MiB")
    ->Arg(16)
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
