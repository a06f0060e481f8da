// Runs the sample host as its own process and keeps what it wrote on each stream.
#pragma once

#include <string>
#include <vector>

namespace oss::test {

struct THostRun {
  int ExitCode = -1;  // -1 when the process did not end by itself
  std::string Out;    // standard output
  std::string Err;    // standard error
  // The lines of standard error.
  std::vector<std::string> ErrLines() const;
};

// Runs `AHost` with `AArgs` (shell words) and waits for it to end.
THostRun RunSampleHost(const std::string& AHost, const std::string& AArgs);

}  // namespace oss::test
