// Upload of a 200000000-byte file (the largest the service accepts) to the simulated storage
// server through the service (with and without the MD5 digest), beside `curl -s -T FILE URL`
// of the same file to the same server, with the peak resident memory of each.
//
// The simulated box keeps copies of what it receives, so the uploading side runs in a process
// of its own for both: this executable started again with `--upload-child`, which locates the
// box, times the one UploadFile call and reports its peak memory; and curl under
// /usr/bin/time. The goal: the service holds one copy of the file plus a small constant.
//   upload_bench [--benchmark_filter=...]    (size: env UPLOAD_BENCH_BYTES, default 200000000)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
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
using TClock = std::chrono::steady_clock;

uint64_t FileSize() {
  const char* bytes = std::getenv("UPLOAD_BENCH_BYTES");
  return bytes ? std::strtoull(bytes, nullptr, 10) : 200000000ull;
}

double MiB(long AKiB) { return static_cast<double>(AKiB) / 1024.0; }

// The peak resident memory of this process image, in KiB. Not getrusage's ru_maxrss: that
// survives exec and so would carry the parent's peak into a spawned child.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The child side: one located service, one upload; prints "code seconds peakKiB baseKiB
// readSeconds" (the peak before the upload and the time of a read of the file alone).
int RunChild(const std::string& AIp, const std::string& AFile, bool ACheckMd5) {
  oss::test::TLibraryEnv env;
  oss::TIntfRef<oss::TCorvelSvc> svc = oss::test::NewServiceAt(env, AIp);
  if (!svc) {
    std::cerr << "box not located\n";
    return 1;
  }
  const long base = PeakRssKiB();
  // The read alone, for the share of the upload it takes (the buffer goes before the upload).
  double readSeconds = 0;
  {
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
    std::string md5;
    const auto start = TClock::now();
    if (oss::TCorvelSvc::CheckUploadFile(AFile, size) ||
        !oss::TCorvelSvc::ReadUploadFile(AFile, size, bytes, ACheckMd5, md5)) {
      std::cerr << "cannot read " << AFile << "\n";
      return 1;
    }
    readSeconds = std::chrono::duration<double>(TClock::now() - start).count();
  }
  oss::TOssResult result;
  const auto start = TClock::now();
  svc->UploadFile(AFile, "/bench", nullptr, ACheckMd5, true, result);
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (result.Code != 0) std::cerr << result.Msg << "\n";
  std::cout << result.Code << " " << seconds << " " << PeakRssKiB() << " " << base << " "
            << readSeconds << std::endl;
  return result.Code == 0 ? 0 : 1;
}

// Runs `AArgv` and gives its standard output; raises when it fails.
std::string Run(const std::vector<std::string>& AArgv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(AArgv[0] + " cannot be started");
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(AArgv[0] + " failed: " + text);
  return text;
}

// The box, and the file to upload (written once, from the storage's fixed byte pattern).
struct TBench {
  oss::test::TTempDir Dir;
  std::string Ip = oss::test::LoopbackIp();
  oss::test::TSimBox Box{Ip};
  std::string File = Dir.Path() + "/upload.bin";

  TBench() {
    std::ofstream out(File, std::ios::binary);
    const size_t block = size_t(1) << 20;
    for (uint64_t at = 0; at < FileSize(); at += block) {
      const std::string bytes = oss::test::TSimStorage::GeneratedBytes(
          at, static_cast<size_t>(std::min<uint64_t>(block, FileSize() - at)));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!out.flush()) throw std::runtime_error("cannot write the upload file");
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void BM_UploadService(benchmark::State& AState) {
  TBench& b = Bench();
  const bool md5 = AState.range(0) != 0;
  const std::string self = fs::read_symlink("/proc/self/exe");
  long peak = 0;
  long base = 0;
  double read = 0;
  for (auto _ : AState) {
    std::istringstream line(Run({self, "--upload-child", b.Ip, b.File, md5 ? "md5" : "nomd5"}));
    int code = -1;
    double seconds = 0;
    long childPeak = 0;
    long childBase = 0;
    double childRead = 0;
    line >> code >> seconds >> childPeak >> childBase >> childRead;
    read += childRead;
    b.Box.ClearRequests();
    if (code != 0) {
      AState.SkipWithError("upload failed");
      break;
    }
    AState.SetIterationTime(seconds);
    peak = std::max(peak, childPeak);
    base = std::max(base, childBase);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
  AState.counters["peak_rss_MiB"] = MiB(peak);
  AState.counters["before_upload_rss_MiB"] = MiB(base);
  AState.counters["read_ms"] = 1000 * read / static_cast<double>(AState.iterations());
  AState.counters["file_MiB"] = static_cast<double>(FileSize()) / (1 << 20);
}
BENCHMARK(BM_UploadService)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The curl command line sending the same file to the same storage server, timed as a whole
// process (its start included), under /usr/bin/time for its peak memory.
void BM_CurlUpload(benchmark::State& AState) {
  TBench& b = Bench();
  const std::string stats = b.Dir.Path() + "/curl.time";
  long peak = 0;
  int n = 0;
  for (auto _ : AState) {
    // A file the box expects, as for the service's uploads, so that the box does the same work.
    const std::string uuid = "curl-bench-" + std::to_string(++n);
    oss::test::TSimStorage::Of(b.Box).ExpectUpload(uuid, "upload.bin");
    const std::string url = b.Box.StorageUrl(oss::test::TSimStorage::StoragePath(uuid));
    const auto start = TClock::now();
    try {
      Run({"/usr/bin/time", "-f", "%M", "-o", stats, "curl", "-s", "-f", "-o", "/dev/null", "-T",
           b.File, url});
    } catch (const std::exception& e) {
      AState.SkipWithError(e.what());
      break;
    }
    AState.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
    b.Box.ClearRequests();
    peak = std::max(peak, std::atol(oss::test::ReadFile(stats).c_str()));
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
  AState.counters["peak_rss_MiB"] = MiB(peak);
}
BENCHMARK(BM_CurlUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--upload-child") == 0)
    return RunChild(argv[2], argv[3], std::strcmp(argv[4], "md5") == 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
