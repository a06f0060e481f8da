/*
 * Starts a shell command with posix_spawn, waits for it and turns its exit status and the memory
 * figure left by /usr/bin/time into a TCommandRun.
 */
#include "BenchCommand.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace oss::test {

TCommandRun RunShellCommand(const std::string& ACommand, const std::string& AStatsFile) {
  const bool timed = std::filesystem::exists("/usr/bin/time");
  std::vector<const char*> argv;
  if (timed) argv = {"/usr/bin/time", "-f", "%M", "-o", AStatsFile.c_str()};
  for (const char* a : {"/bin/sh", "-c", ACommand.c_str()}) argv.push_back(a);
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A failed spawn gives Ok false and PeakMiB 0.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()),
                  environ) != 0)
    return {};
  int status = 0;
  waitpid(pid, &status, 0);
  TCommandRun run;
  run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // %M is in KiB: a file holding 2048 gives 2.0 MiB.
  if (timed) run.PeakMiB = std::atof(ReadFile(AStatsFile).c_str()) / 1024.0;
  return run;
}

}  // namespace oss::test
