// Runs a command line through the shell and collects what it writes, for the system commands
// the library reads (the ARP table listing).
#pragma once

#include <string>

namespace oss::platform {

// Runs `/bin/sh -c ACommandLine` in the folder `AWorkDir`, with standard output and standard
// error into one pipe, waits for it to end and returns everything it wrote. Empty text when
// the command cannot be started (among others when `AWorkDir` does not exist).
std::string RunShellCommand(const std::string& ACommandLine, const std::string& AWorkDir);

}  // namespace oss::platform
