// The default debug sink: what reaches a file, standard error and syslog. The sink reads its
// setting with the first line of a process, so each case writes in a child process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DebugOutput.h"
#include "Process.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

enum class TTarget { File, Stderr, Syslog };

struct TWritten {
  std::string File;    // the OSS_DEBUG_OUTPUT file
  std::string Stderr;  // the child's standard error
};

// Writes `ALines` through the default sink of a child process whose OSS_DEBUG_OUTPUT points
// at `ATarget`, then runs `AThen` there, whose result is the child's exit status (0 is
// expected). For syslog the child opens the log with LOG_PERROR, so that what syslog was
// given also appears on its standard error.
TWritten WriteInChild(TTarget ATarget, const std::vector<std::string>& ALines,
                      const std::function<int()>& AThen = {}) {
  TTempDir dir;
  const std::string file = dir.Path() + "/debug.log";
  const std::string err = dir.Path() + "/stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
    if (ATarget == TTarget::Syslog) {
      ::unsetenv("OSS_DEBUG_OUTPUT");
      ::openlog("oss-debug-test", LOG_PERROR, LOG_USER);
    } else {
      ::setenv("OSS_DEBUG_OUTPUT", ATarget == TTarget::File ? file.c_str() : "stderr", 1);
    }
    for (const std::string& line : ALines) platform::OutputDebugString(line);
    ::_exit(AThen ? AThen() : 0);
  }
  int status = -1;
  if (child > 0) ::waitpid(child, &status, 0);
  EXPECT_TRUE(child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return {ReadFile(file), ReadFile(err)};
}

using namespace std::string_literals;

// Outside text goes out whole: past a NUL, and with no format directive read as one.
TEST(DebugOutput, LinesReachFileAndStderrWhole) {
  const std::vector<std::string> lines = {"before\0after"s, "50% %s %n done", "", "last"};
  const std::string expected = "before\0after\n50% %s %n done\n\nlast\n"s;
  EXPECT_EQ(WriteInChild(TTarget::File, lines).File, expected);
  EXPECT_EQ(WriteInChild(TTarget::Stderr, lines).Stderr, expected);
}

// The file stays the sink's own: a command the library runs does not inherit it.
TEST(DebugOutput, FileIsNotInheritedByCommands) {
  const TWritten written = WriteInChild(TTarget::File, {"line"}, [] {
    const std::string open = platform::RunShellCommand("ls -l /proc/self/fd/", "/");
    return open.find("debug.log") == std::string::npos && open.find("total") != std::string::npos
               ? 0
               : 1;
  });
  EXPECT_EQ(written.File, "line\n");
}

// syslog cannot carry a NUL: it is written as \0, and the text after it is kept.
TEST(DebugOutput, SyslogGetsNulsEscaped) {
  struct TCase {
    std::string Line;
    std::string Logged;
  };
  const TCase cases[] = {
      {"before\0after"s, "before\\0after"},
      {"\0\0x\0"s, "\\0\\0x\\0"},
      {"no nul, 50% %s", "no nul, 50% %s"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Logged);
    const std::string err = WriteInChild(TTarget::Syslog, {c.Line}).Stderr;
    // LOG_PERROR prints the message after the log's own prefix, ended by a line feed.
    ASSERT_GE(err.size(), c.Logged.size() + 1) << err;
    EXPECT_EQ(err.substr(err.size() - c.Logged.size() - 1), c.Logged + "\n") << err;
    EXPECT_EQ(err.find('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace oss::test
