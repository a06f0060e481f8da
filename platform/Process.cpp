#include "Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"

extern char** environ;

namespace oss::platform {

namespace {

// The output is read in pieces of this size, each piece taken up to its first zero byte.
constexpr size_t kChunkSize = 255;

// Frees the spawn's file actions when it goes out of scope.
class TFileActions {
 public:
  TFileActions() { FReady = posix_spawn_file_actions_init(&FActions) == 0; }
  ~TFileActions() {
    if (FReady) posix_spawn_file_actions_destroy(&FActions);
  }
  TFileActions(const TFileActions&) = delete;
  TFileActions& operator=(const TFileActions&) = delete;
  bool Ready() const { return FReady; }
  posix_spawn_file_actions_t* Get() { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions{};
  bool FReady = false;
};

void WaitForChild(pid_t APid) {
  int status = 0;
  while (::waitpid(APid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string RunShellCommand(const std::string& ACommandLine, const std::string& AWorkDir) {
  std::string result;
  int fds[2];
  // Close-on-exec, so that commands started by other threads at the same time do not hold
  // the write end open; the child gets it as its standard output and error only.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  TFd readEnd(fds[0]);
  TFd writeEnd(fds[1]);
  // A host that closed its standard output may get the pipe as descriptor 1 or 2, where the
  // child's dup2 would keep its close-on-exec flag: move it out of the way.
  if (writeEnd.Get() <= STDERR_FILENO) {
    writeEnd.Reset(::fcntl(writeEnd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (writeEnd.Get() < 0) return result;
  }

  TFileActions actions;
  if (!actions.Ready()) return result;
  // The child starts in the working folder or not at all: a folder that is missing fails the
  // spawn instead of running the command elsewhere.
  if (posix_spawn_file_actions_addchdir_np(actions.Get(), AWorkDir.c_str()) != 0 ||
      posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDERR_FILENO) != 0)
    return result;

  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string command = ACommandLine;
  char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, shell.c_str(), actions.Get(), nullptr, argv, environ);
  // Only the child may keep the write end, or the reads below would never see the end.
  writeEnd.Reset();
  if (spawned != 0) return result;

  char chunk[kChunkSize];
  for (;;) {
    const ssize_t got = ::read(readEnd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t size = static_cast<size_t>(got);
    const void* zero = std::memchr(chunk, 0, size);
    result.append(chunk, zero ? static_cast<size_t>(static_cast<const char*>(zero) - chunk) : size);
  }
  WaitForChild(pid);
  return result;
}

}  // namespace oss::platform
