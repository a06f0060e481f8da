// Downloads of 16 MiB, 256 MiB and 1 GiB through the service, unchecked beside
// `curl -s -o FILE URL`, and with the MD5 check beside the pipeline
// `curl -s URL | tee FILE | openssl md5`, with the two limits of the machine beside them:
// `curl -s -o /dev/null` (receiving alone) and `dd` of as many zero bytes into a new file
// (writing alone). The files come from a box that serves a fixed pattern as fast as the
// socket carries it (a child process of its own, see BenchBox.h). Each reports its peak
// resident memory (the process's own for the service, which must stay flat in the file size;
// the commands' largest for the others).
//   download_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchBox.h"
#include "BenchCommand.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSizesMiB[] = {16, 256, 1024};

// The settings of a command's benchmark: each file size, 3 runs, real time in milliseconds.
void EverySize(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->ArgName("MiB")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int64_t mib : kSizesMiB) ABenchmark->Arg(mib);
}

std::string UuidOf(int64_t AMiB) {
  std::string id = "b16f11e0000000000000000000000000" + std::to_string(AMiB);
  return id.substr(id.size() - 32);
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

std::vector<oss::test::TBenchBox::TFile> Files() {
  std::vector<oss::test::TBenchBox::TFile> files;
  for (int64_t mib : kSizesMiB)
    files.push_back(
        {UuidOf(mib), "f" + std::to_string(mib) + ".bin", static_cast<uint64_t>(mib) << 20});
  return files;
}

// One located service and its box with one file of each size.
struct TBench {
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TBenchBox Box{Ip, Files()};  // first: forked before any thread of the service
  oss::test::TLibraryEnv Env;
  oss::test::TTempDir Out;
  oss::TIntfRef<oss::TCorvelSvc> Svc;

  TBench() {
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
  }

  std::string Url(int64_t AMiB) const { return Box.StorageUrl(UuidOf(AMiB)); }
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
    AState.ResumeTiming();
  }
  AState.SetBytesProcessed(AState.iterations() * (mib << 20));
  AState.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_Service)
    ->ArgsProduct({{std::begin(kSizesMiB), std::end(kSizesMiB)}, {0, 1}})
    ->ArgNames({"MiB", "md5"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A shell command; `AOutput`, when given, is the file it must leave, of the file's size.
void RunCommand(benchmark::State& AState, int64_t AMiB, const std::string& ACommand,
                const std::string& AOutput) {
  TBench& b = Bench();
  double peakMiB = 0;
  for (auto _ : AState) {
    const oss::test::TCommandRun run =
        oss::test::RunShellCommand(ACommand, b.Out.Path() + "/cmd.time");
    if (!run.Ok ||
        (!AOutput.empty() && fs::file_size(AOutput) != static_cast<uint64_t>(AMiB) << 20)) {
      AState.SkipWithError("the command failed");
      break;
    }
    AState.PauseTiming();
    if (!AOutput.empty()) fs::remove(AOutput);
    peakMiB = std::max(peakMiB, run.PeakMiB);
    AState.ResumeTiming();
  }
  AState.SetBytesProcessed(AState.iterations() * (AMiB << 20));
  AState.counters["cmd_peak_rss_MiB"] = peakMiB;
}

// The machine's limits: receiving alone (curl writing nothing), and writing alone (a new file
// of as many bytes, in blocks of 1 MiB).
void BM_CurlToDevNull(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  RunCommand(AState, mib, "curl -s --noproxy '*' -o /dev/null '" + Bench().Url(mib) + "'", "");
}
BENCHMARK(BM_CurlToDevNull)->Apply(EverySize);

void BM_DdWrite(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  const std::string file = Bench().Out.Path() + "/dd.bin";
  RunCommand(
      AState, mib,
      "dd if=/dev/zero of='" + file + "' bs=1M count=" + std::to_string(mib) + " status=none",
      file);
}
BENCHMARK(BM_DdWrite)->Apply(EverySize);

void BM_CurlToFile(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  const std::string file = Bench().Out.Path() + "/curl.bin";
  RunCommand(AState, mib, "curl -s --noproxy '*' -o '" + file + "' '" + Bench().Url(mib) + "'",
             file);
}
BENCHMARK(BM_CurlToFile)->Apply(EverySize);

void BM_CurlTeeMd5(benchmark::State& AState) {
  const int64_t mib = AState.range(0);
  const std::string file = Bench().Out.Path() + "/pipe.bin";
  RunCommand(AState, mib,
             "curl -s --noproxy '*' '" + Bench().Url(mib) + "' | tee '" + file +
                 "' | openssl md5 >/dev/null",
             file);
}
BENCHMARK(BM_CurlTeeMd5)->Apply(EverySize);

}  // namespace

BENCHMARK_MAIN();
