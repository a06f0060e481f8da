/*
 * Spawns a program with a pipe as its standard input, lets the test release it with one newline,
 * and collects its exit status by polling. The destructor kills and reaps a child that was not yet
 * waited for.
 */
#include "ExitHostRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

extern char** environ;

namespace oss::test {

TExitHost::TExitHost(const std::string& APath, const std::vector<std::string>& AArgs,
                     const std::string& AStderr) {
  int in[2];
  if (pipe(in) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // The child must not keep a write end of its own input, or it would never read end of file
  // there.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, AStderr.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(APath.c_str())};
  for (const std::string& arg : AArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&FPid, APath.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  FInput = in[1];
}

TExitHost::~TExitHost() {
  if (FInput >= 0) close(FInput);
  if (FPid > 0 && !FReaped) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

void TExitHost::Leave() { (void)!write(FInput, "\n", 1); }

std::optional<int> TExitHost::WaitForEnd(std::chrono::seconds ALimit) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) != 0; }, ALimit)) return std::nullopt;
  // The pid may now be given to another process, so the destructor must not signal it.
  FReaped = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace oss::test
