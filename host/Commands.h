// The sample host's commands: each runs one operation of the service and prints its outcome.
#pragma once

#include <string>
#include <vector>

#include "CommandTable.h"
#include "OssIntf.h"

namespace osshost {

// A command line read before the plug-in is loaded.
struct TParsedCommand {
  TAction Action;
  bool NeedsBox = false;
};

// Reads `AArgs` (command name first); raises TUsageError naming what is wrong.
TParsedCommand ParseCommand(const std::vector<std::string>& AArgs);
// Runs a parsed command against `ASvc`; gives the process exit code.
int RunCommand(oss::IOssIntf& ASvc, const TParsedCommand& ACommand);
// The usage text (Usage.cpp).
std::string Usage();
// What the command named `AName` does, in a few words; empty text for an unknown name.
std::string CommandHelpOf(const std::string& AName);

}  // namespace osshost
