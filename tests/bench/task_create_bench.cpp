// A new task from a large task file through the service, beside its floor: the file's Base64
// text made by `base64 -w0` and piped into `curl --data-binary @-`, which posts it whole to the
// same box (the least any client can do: encode the file and send the text once). Both go to
// a box that reads the body and throws it away as fast as the socket carries it (a child
// process of its own, see BenchBox.h), so that the figures are the client's own cost.
//
// Each reports its peak resident memory: the service's own process above what it held before
// (the file's Base64 text is the least the one request needs), and the floor's largest
// process (curl, which holds the text whole).
//   task_create_bench    (size: env TASK_BENCH_MIB, default 100)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchBox.h"
#include "BenchCommand.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace {

uint64_t FileSize() {
  const char* mib = std::getenv("TASK_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 100ull) << 20;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

struct TBench {
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TBenchBox Box{Ip, {}};  // first: forked before any thread of the service
  oss::test::TLibraryEnv Env;
  oss::test::TTempDir Dir;
  oss::TIntfRef<oss::TCorvelSvc> Svc;
  std::string Path = Dir.Path() + "/large.dxf";
  double BaseMiB = 0;

  TBench() {
    // Written a block at a time, so that making it costs this process no memory.
    std::ofstream out(Path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    for (uint64_t done = 0; done < FileSize(); done += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    Svc = oss::test::NewServiceAt(Env, Ip);
    if (!Svc) throw std::runtime_error("box not located");
    // A small task first, so that the token and the connection machinery are in place.
    const std::string small = Dir.Path() + "/small.dxf";
    oss::test::WriteFile(small, "0\nEOF\n");
    oss::TOssResult result;
    Svc->NewTask(small, "warm-up", false, result);
    if (result.Code != 0) throw std::runtime_error("warm-up task: " + result.Msg);
    BaseMiB = PeakRssMiB();
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

double FileMiB() { return static_cast<double>(FileSize()) / (1 << 20); }

void BM_NewTaskLarge(benchmark::State& AState) {
  TBench& b = Bench();
  for (auto _ : AState) {
    oss::TOssResult result;
    b.Svc->NewTaskEx(b.Path, "large", "L-1", "", 1, false, "steel", 2.5, result);
    if (result.Code != 0) {
      AState.SkipWithError(result.Msg.c_str());
      break;
    }
  }
  // The file's Base64 text: 4/3 of the size and 2 characters per 76, escaped as 4 in the
  // JSON string.
  const double textMiB = FileMiB() * 4 / 3 * (1 + 4.0 / 76);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
  AState.counters["file_MiB"] = FileMiB();
  AState.counters["base_rss_MiB"] = b.BaseMiB;
  AState.counters["peak_over_base_MiB"] = PeakRssMiB() - b.BaseMiB;
  AState.counters["text_MiB"] = textMiB;
}
BENCHMARK(BM_NewTaskLarge)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same file encoded by base64 and posted by curl, with no line breaks (so a
// little less to send) and no "Expect", as the service sends none.
void BM_FloorBase64Curl(benchmark::State& AState) {
  TBench& b = Bench();
  const std::string command = "base64 -w0 '" + b.Path +
                              "' | curl -s -f --noproxy '*' -o /dev/null -H 'Expect:'"
                              " -H 'Content-Type: application/json' --data-binary @- '" +
                              b.Box.ApiUrl("task/newTask") + "'";
  double peakMiB = 0;
  for (auto _ : AState) {
    const oss::test::TCommandRun run =
        oss::test::RunShellCommand(command, b.Dir.Path() + "/cmd.time");
    if (!run.Ok) {
      AState.SkipWithError("the command failed");
      break;
    }
    peakMiB = std::max(peakMiB, run.PeakMiB);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
  AState.counters["file_MiB"] = FileMiB();
  AState.counters["cmd_peak_rss_MiB"] = peakMiB;
}
BENCHMARK(BM_FloorBase64Curl)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
