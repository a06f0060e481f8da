/*
 * Turns a command line into an action and runs that action against the service. ParseCommand finds
 * the name in one shared table, filled by the command groups, and lets the entry's own parser read
 * the arguments, so a usage mistake surfaces as TUsageError while no service is needed yet.
 * RunCommand then waits for a box if the command asks for one and runs the action. The print
 * helpers return an exit status, so an action can end by returning what they give.
 */
#include "Commands.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

namespace osshost {

// A new service locates its box on a thread of its own: from the stored address at once, from
// the ARP table in a moment, by discovery within seconds; until then its box operations answer
// code 1. The upload's first two steps tell which without sending anything: code 1 while no
// box is confirmed, after that the file test refuses the empty file name.
bool BoxConfirmed(oss::IOssIntf& ASvc) {
  oss::TOssResult probe;
  ASvc.UploadFile("", "", nullptr, false, false, probe);
  return probe.Code != 1;
}

bool WaitForBox(oss::IOssIntf& ASvc, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  // The probe comes before the deadline test, so even a zero timeout asks once.
  while (!BoxConfirmed(ASvc)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int PrintResult(const oss::TOssResult& AResult) {
  oss::TJsonValue out = oss::TJsonValue::NewObject();
  out.PutInt("code", AResult.Code);
  out.PutText("msg", AResult.Msg);
  oss::TJsonValue data = AResult.Data;
  out.PutValue("data", data);
  std::cout << out.Serialize() << std::endl;
  return AResult.Code == 0 ? 0 : 1;
}

int PrintFlag(bool AValue) {
  std::cout << (AValue ? "true" : "false") << std::endl;
  return AValue ? 0 : 1;
}

int32_t ParseInt(const std::string& AText, const char* AName) {
  // strtoll sets errno on overflow but does not clear it on success; a leftover ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(AText.c_str(), &end, 10);
  // Empty text needs its own test, since it leaves `end` on the terminator just as a full parse
  // does. "12x" stops at the x, and 3000000000 fits a long long but fails the 32-bit limits.
  if (AText.empty() || *end != '\0' || errno == ERANGE ||
      value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw TUsageError(std::string(AName) + " must be a whole number, not \"" + AText + "\"");
  return static_cast<int32_t>(value);
}

double ParseNumber(const std::string& AText, const char* AName) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(AText.c_str(), &end);
  // strtod reads "inf" and "nan" without a range error, so they are refused separately.
  if (AText.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    throw TUsageError(std::string(AName) + " must be a number, not \"" + AText + "\"");
  return value;
}

int32_t IntArg(const TArgs& AArgs, size_t AIndex, const char* AName) {
  // Index 0 is the command name, so the first argument is 1.
  if (AIndex >= AArgs.size()) throw TUsageError(std::string("missing ") + AName);
  return ParseInt(AArgs[AIndex], AName);
}

double NumberArg(const TArgs& AArgs, size_t AIndex, const char* AName) {
  if (AIndex >= AArgs.size()) throw TUsageError(std::string("missing ") + AName);
  return ParseNumber(AArgs[AIndex], AName);
}

std::string TOptions::Value(const std::string& AName, const std::string& ADefault) const {
  std::string value = ADefault;
  auto [first, last] = Values.equal_range(AName);
  // A multimap keeps equal keys in insertion order, so the last one given wins: "--wait 5 --wait
  // 9" yields "9".
  for (auto it = first; it != last; ++it) value = it->second;
  return value;
}

std::vector<std::string> TOptions::All(const std::string& AName) const {
  std::vector<std::string> values;
  auto [first, last] = Values.equal_range(AName);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

TOptions ParseOptions(const TArgs& AArgs, const std::set<std::string>& AFlags,
                      const std::set<std::string>& AValued) {
  TOptions options;
  for (size_t i = 1; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    if (AFlags.count(arg)) {
      options.Flags.insert(arg);
    } else if (AValued.count(arg)) {
      if (i + 1 >= AArgs.size()) throw TUsageError(arg + " needs a value");
      // Takes the next argument unexamined and steps over it, so a value may itself begin with
      // "--".
      options.Values.emplace(arg, AArgs[++i]);
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // A lone "--" and a negative number such as "-5" do not get here; they count as positional.
      throw TUsageError("unknown option " + arg);
    } else {
      options.Positional.push_back(arg);
    }
  }
  return options;
}

const TCommandTable& Commands() {
  // Built once, on the first call; later calls return the same table, so references into it stay
  // valid.
  static const TCommandTable table = [] {
    TCommandTable t;
    AddLocateCommands(t);
    AddDownloadCommands(t);
    AddUploadCommands(t);
    AddFolderCommands(t);
    AddTaskCommands(t);
    AddTaskListCommands(t);
    AddTaskCreateCommands(t);
    AddReportCommands(t);
    AddRemoteCommands(t);
    return t;
  }();
  return table;
}

TParsedCommand ParseCommand(const std::vector<std::string>& AArgs) {
  if (AArgs.empty()) throw TUsageError("no command given");
  auto it = Commands().find(AArgs[0]);
  if (it == Commands().end()) throw TUsageError("unknown command \"" + AArgs[0] + "\"");
  const TCommand& cmd = it->second;
  // The subtraction cannot wrap, as an empty list was refused above. Options count here too, so
  // each parser still checks its positional arguments.
  if (AArgs.size() - 1 < cmd.MinArgs) throw TUsageError("missing arguments: " + cmd.Synopsis);
  return TParsedCommand{cmd.Parse(AArgs), cmd.NeedsBox};
}

int RunCommand(oss::IOssIntf& ASvc, const TParsedCommand& ACommand) {
  try {
    // A box that cannot be located still lets the command run (its failure is the answer),
    // after the reasons on stderr.
    if (ACommand.NeedsBox && !WaitForBox(ASvc, kStartUpWait)) ReportNoBox(ASvc, kStartUpWait);
    return ACommand.Action(ASvc);
  } catch (const std::exception& e) {
    // Exceptions from the wait, the report or the action all end as status 1.
    std::cerr << "osshost: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace osshost
