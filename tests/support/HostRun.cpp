/*
 * Runs a command line through popen, taking standard output from the pipe and standard error from
 * a temporary file, as the pipe carries standard output only.
 */
#include "HostRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "TestSupport.h"

namespace oss::test {

std::vector<std::string> THostRun::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

THostRun RunSampleHost(const std::string& AHost, const std::string& AArgs) {
  TTempDir dir;
  const std::string errFile = dir.Path() + "/stderr";
  const std::string cmd = AHost + " " + AArgs + " 2>'" + errFile + "'";
  THostRun run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
  // The pipe has been read to its end by now; this waits for the shell, so it has ended before the
  // error file is read.
  const int status = pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Err = ReadFile(errFile);
  return run;
}

}  // namespace oss::test
