// A new task from a large task file through the service, with the process's peak resident
// memory: the file's bytes and its Base64 text are the least that the one request needs. The
// box runs in a process of its own (corvel-simbox beside this program), so that what it
// keeps of the request does not count here.
//   task_create_bench    (size: env TASK_BENCH_MIB, default 100)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

uint64_t FileSize() {
  const char* mib = std::getenv("TASK_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 100ull) << 20;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The simulated box in a child process, stopped when this goes.
class TBoxProcess {
 public:
  explicit TBoxProcess(const std::string& AIp) {
    const std::string exe =
        (fs::read_symlink("/proc/self/exe").parent_path() / "corvel-simbox").string();
    std::vector<const char*> argv = {exe.c_str(), AIp.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&FPid, exe.c_str(), &actions, nullptr,
                               const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
  }
  ~TBoxProcess() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  TBoxProcess(const TBoxProcess&) = delete;
  TBoxProcess& operator=(const TBoxProcess&) = delete;

 private:
  pid_t FPid = 0;
};

// Whether something accepts connections on `AIp`:8091.
bool Listening(const std::string& AIp) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8091);
  inet_pton(AF_INET, AIp.c_str(), &addr.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

struct TBench {
  oss::test::TLibraryEnv Env;
  oss::test::TTempDir Dir;
  std::string Ip = oss::test::LoopbackIp();
  TBoxProcess Box{Ip};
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
    if (!oss::test::WaitUntil([&] { return Listening(Ip); }))
      throw std::runtime_error("corvel-simbox does not listen on " + Ip);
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
  const double fileMiB = static_cast<double>(FileSize()) / (1 << 20);
  // The file's bytes and their Base64 text: 4/3 of the size and 2 characters per 76, escaped
  // as 4 in the JSON string.
  const double floorMiB = fileMiB + fileMiB * 4 / 3 * (1 + 4.0 / 76);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * FileSize()));
  AState.counters["file_MiB"] = fileMiB;
  AState.counters["base_rss_MiB"] = b.BaseMiB;
  AState.counters["peak_rss_MiB"] = PeakRssMiB();
  AState.counters["peak_over_base_MiB"] = PeakRssMiB() - b.BaseMiB;
  AState.counters["file_plus_text_MiB"] = floorMiB;
}
BENCHMARK(BM_NewTaskLarge)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
