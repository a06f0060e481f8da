// The file digest that the upload's token uses (Md5OfFile) beside `openssl md5` of the same
// file, both reading it from the page cache (a warm-up read comes first).
//   md5_bench [--benchmark_filter=...]    (size: env MD5_BENCH_MIB, default 1024)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Md5.h"
#include "TestSupport.h"

extern char** environ;

namespace {

uint64_t FileSize() {
  const char* mib = std::getenv("MD5_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024ull) << 20;
}

// One file of pseudo-random bytes, read once so that it sits in the page cache.
struct TBench {
  oss::test::TTempDir Dir;
  std::string Path = Dir.Path() + "/data.bin";

  TBench() {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<uint32_t> block(1 << 18);
    uint32_t x = 2463534242u;
    for (uint64_t done = 0; done < FileSize(); done += block.size() * 4) {
      for (uint32_t& v : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = x;
      }
      if (::write(fd, block.data(), block.size() * 4) < 0) break;
    }
    ::close(fd);
    oss::platform::TMd5Digest digest{};
    oss::platform::Md5OfFile(Path, digest);
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void BM_Md5OfFile(benchmark::State& AState) {
  const std::string& path = Bench().Path;
  for (auto _ : AState) {
    oss::platform::TMd5Digest digest{};
    if (!oss::platform::Md5OfFile(path, digest)) {
      AState.SkipWithError("file not read");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
}
BENCHMARK(BM_Md5OfFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslMd5(benchmark::State& AState) {
  const std::string& path = Bench().Path;
  const char* argv[] = {"/bin/sh", "-c", nullptr, nullptr};
  const std::string command = "openssl md5 '" + path + "' >/dev/null";
  argv[2] = command.c_str();
  for (auto _ : AState) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
            0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      AState.SkipWithError("openssl md5 failed");
      break;
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
}
BENCHMARK(BM_OpensslMd5)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
