// A shell command run whole from a benchmark, as the peer it is measured against: started
// under /usr/bin/time when there is one, so that its largest process's peak memory is known.
#pragma once

#include <string>

namespace oss::test {

struct TCommandRun {
  bool Ok = false;     // it ran and exited with 0
  double PeakMiB = 0;  // its largest process's peak resident memory; 0 when not measured
};

// Runs `ACommand` with /bin/sh -c and waits for it; `AStatsFile` is a scratch file for the
// memory figure.
TCommandRun RunShellCommand(const std::string& ACommand, const std::string& AStatsFile);

}  // namespace oss::test
