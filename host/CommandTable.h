// The sample host's command table and the small helpers its commands share.
//
// A command parses its arguments before the plug-in is loaded (so that a usage mistake is
// named at once, with exit status 2) and gives back the action that later runs against the
// service. Each group of operations adds its commands in a file of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "OssIntf.h"

namespace osshost {

// The port of the box's API, which the service's probe tries.
inline constexpr int32_t kBoxApiPort = 8091;
// What the host says of an address whose probe had no answer, and of a discovery run that
// heard no box.
inline constexpr const char* kNoAnswerText = "no answer on port 8091 within 100 ms";
inline constexpr const char* kHeardNoBoxLine = "osshost: discovery on UDP port 7777 heard no box";

using TArgs = std::vector<std::string>;
// What a command does once the service is there; gives the process exit code.
using TAction = std::function<int(oss::IOssIntf&)>;

// A mistake in the command line: printed with the usage, exit status 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TCommand {
  std::string Synopsis;
  size_t MinArgs = 0;  // positional arguments after the command name
  // Reads `AArgs` (command name first) and gives the action; raises TUsageError.
  std::function<TAction(const TArgs& AArgs)> Parse;
  // Whether the command talks to the box, and so first waits for the start-up to settle.
  bool NeedsBox = false;
};

using TCommandTable = std::map<std::string, TCommand>;

// Every command of the sample host.
const TCommandTable& Commands();

// The groups' own commands.
void AddLocateCommands(TCommandTable& ATable);      // version, ip, check, discover, ...
void AddDownloadCommands(TCommandTable& ATable);    // download, download-path
void AddUploadCommands(TCommandTable& ATable);      // upload, notify-uploaded
void AddFolderCommands(TCommandTable& ATable);      // ls, mkdir, rm
void AddTaskCommands(TCommandTable& ATable);        // task-move, task-detail, ...
void AddTaskListCommands(TCommandTable& ATable);    // tasks, tasks-ex, search, load
void AddTaskCreateCommands(TCommandTable& ATable);  // new-task, resolve
void AddReportCommands(TCommandTable& ATable);      // finish-part, finish-result
void AddRemoteCommands(TCommandTable& ATable);      // rc-start, rc-stop, rc

// How long a box command waits for the service's start-up to confirm a box: longer than a
// whole discovery (55 listening cycles, about six seconds) and the confirmation of the address
// it found.
inline constexpr std::chrono::seconds kStartUpWait{10};

// Whether the service holds a confirmed box (found without sending anything), and a wait of at
// most `ATimeout` until it does.
bool BoxConfirmed(oss::IOssIntf& ASvc);
bool WaitForBox(oss::IOssIntf& ASvc, std::chrono::milliseconds ATimeout);
// A discovery run of the host's own: the boxes heard (about 6 s). Raises what StartDiscover
// raises (the port cannot be bound).
std::unique_ptr<oss::TServerDict> ListenForBoxes(oss::IOssIntf& ASvc);
// Tells on stderr why no box was found after waiting `AWaited`: the address held and whether
// it answers, and what a discovery run hears, each heard box probed (NoBoxReport.cpp). Takes
// about as long as a discovery.
void ReportNoBox(oss::IOssIntf& ASvc, std::chrono::seconds AWaited);

// Prints a result record as one JSON line; gives 0 for code 0, else 1.
int PrintResult(const oss::TOssResult& AResult);
// Prints "true" or "false"; gives 0 for true, else 1.
int PrintFlag(bool AValue);

// Argument `AArgs[AIndex]`, named `AName` in the error, as a 32-bit integer or a number.
int32_t IntArg(const TArgs& AArgs, size_t AIndex, const char* AName);
double NumberArg(const TArgs& AArgs, size_t AIndex, const char* AName);
int32_t ParseInt(const std::string& AText, const char* AName);
double ParseNumber(const std::string& AText, const char* AName);

// The arguments after the command name split into positional ones and options: `AFlags`
// stand alone ("--md5"), `AValued` take the next argument ("--path P") and may repeat. An
// unknown option or a missing value raises TUsageError.
struct TOptions {
  std::vector<std::string> Positional;
  std::set<std::string> Flags;
  std::multimap<std::string, std::string> Values;

  bool Has(const std::string& AName) const { return Flags.count(AName) > 0; }
  // The last value of `AName`, or `ADefault`.
  std::string Value(const std::string& AName, const std::string& ADefault = "") const;
  std::vector<std::string> All(const std::string& AName) const;
};
TOptions ParseOptions(const TArgs& AArgs, const std::set<std::string>& AFlags,
                      const std::set<std::string>& AValued = {});

}  // namespace osshost
