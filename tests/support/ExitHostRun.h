// The exit host (ExitHost.cpp) as a child process of a test: its standard input on a pipe, so
// that the test says when it leaves, and its standard error in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace oss::test {

class TExitHost {
 public:
  // Starts `APath` with `AArgs`; Started() tells whether it runs.
  TExitHost(const std::string& APath, const std::vector<std::string>& AArgs,
            const std::string& AStderr);
  // Kills a host that still runs.
  ~TExitHost();
  TExitHost(const TExitHost&) = delete;
  TExitHost& operator=(const TExitHost&) = delete;

  bool Started() const { return FPid > 0; }
  // Lets the host go on to its way of leaving.
  void Leave();
  // The exit status once the process has ended, -1 when it ended otherwise, or no value
  // when it still runs after `ALimit` (it hangs).
  std::optional<int> WaitForEnd(std::chrono::seconds ALimit);

 private:
  pid_t FPid = -1;
  int FInput = -1;
  bool FReaped = false;
};

}  // namespace oss::test
