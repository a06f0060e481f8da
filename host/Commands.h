// The sample host's commands: each runs one operation of the service and prints its outcome.
#pragma once

#include <string>
#include <vector>

#include "OssIntf.h"

namespace osshost {

// Runs `AArgs` (command name first) against `ASvc`; gives the process exit code.
int RunCommand(oss::IOssIntf& ASvc, const std::vector<std::string>& AArgs);
// The usage text.
std::string Usage();

}  // namespace osshost
