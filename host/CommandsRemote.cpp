// Commands of the remote-control channel: rc-start, rc-stop, rc.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CommandTable.h"

namespace osshost {

namespace {

// The start of the line in which the library says why the channel did not open:
// "Remote control: cannot open ws://ADDRESS/rc/...: REASON".
constexpr std::string_view kCannotOpen = "Remote control: cannot open ws://";

// Reads back the lines that a file gains from the moment it is made, each once. An empty
// path reads nothing.
class TLineTail {
 public:
  explicit TLineTail(std::string APath) : FPath(std::move(APath)) {
    std::error_code ec;
    FOffset = FPath.empty() ? 0 : std::filesystem::file_size(FPath, ec);
    if (ec) FOffset = 0;
  }

  // The whole lines written since the last call.
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines;
    if (FPath.empty()) return lines;
    std::ifstream in(FPath, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(FOffset));
    std::string line;
    // Only whole lines: one still being written is read on the next round.
    while (std::getline(in, line) && !in.eof()) {
      FOffset += line.size() + 1;
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  std::string FPath;
  uintmax_t FOffset = 0;
};

// What the user is told when the channel did not open: the address and the reason from the
// library's line among `ALines`, or where to look when there is none.
std::string NotOpenedMessage(const std::vector<std::string>& ALines) {
  for (auto it = ALines.rbegin(); it != ALines.rend(); ++it) {
    const std::string& line = *it;
    if (line.compare(0, kCannotOpen.size(), kCannotOpen) != 0) continue;
    const size_t path = line.find("/rc/", kCannotOpen.size());
    const size_t reason = path == std::string::npos ? path : line.find(": ", path);
    if (reason == std::string::npos) continue;
    return "osshost: the remote-control channel to " +
           line.substr(kCannotOpen.size(), path - kCannotOpen.size()) +
           " did not open: " + line.substr(reason + 2);
  }
  return "osshost: the remote-control channel did not open (the library's debug output says "
         "why)";
}

// Where this run's debug lines can be read back.
struct TDebugFile {
  std::string Path;  // empty: they cannot be (they go to stderr)
  bool Own = false;  // a file of this run's own, removed at its end
};

// Chooses the debug output's file: the user's OSS_DEBUG_OUTPUT when `AKeepUsersChoice` and the
// user chose one, else a file of this run's own. Called before the plug-in loads, since the
// library reads the variable with its first line.
TDebugFile RouteDebugOutput(bool AKeepUsersChoice) {
  if (const char* chosen = std::getenv("OSS_DEBUG_OUTPUT"); AKeepUsersChoice && chosen && *chosen)
    return {std::string_view(chosen) == "stderr" ? std::string() : std::string(chosen), false};
  std::string path = (std::filesystem::temp_directory_path() / "osshost-rc-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) throw TUsageError("cannot make a file for the debug lines");
  close(fd);
  setenv("OSS_DEBUG_OUTPUT", path.c_str(), 1);
  return {path, true};
}

void RemoveOwn(const TDebugFile& AFile) {
  if (AFile.Own) unlink(AFile.Path.c_str());
}

// rc-start: opens the channel and prints whether it is open; when not, says why on stderr.
int StartRemoteControl(oss::IOssIntf& ASvc, const TDebugFile& ADebug) {
  TLineTail tail(ADebug.Path);
  const bool open = ASvc.StartRemoteControl();
  const int code = PrintFlag(open);
  if (!open) std::cerr << NotOpenedMessage(tail.NewLines()) << std::endl;
  RemoveOwn(ADebug);
  return code;
}

// rc SECONDS: opens the channel, prints the library's debug lines for that long, closes it
// and prints the lines of its end. Exit status 1 when the channel did not open, with the
// reason on stderr.
int RunRemoteControl(oss::IOssIntf& ASvc, int32_t ASeconds, const TDebugFile& ADebug) {
  TLineTail tail(ADebug.Path);
  std::vector<std::string> seen;
  const auto printNewLines = [&] {
    for (std::string& line : tail.NewLines()) {
      std::cout << line << "\n";
      seen.push_back(std::move(line));
    }
    std::cout.flush();
  };
  const bool open = ASvc.StartRemoteControl();
  if (open) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      printNewLines();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASvc.StopRemoteControl();
  }
  printNewLines();
  RemoveOwn(ADebug);
  if (!open) std::cerr << NotOpenedMessage(seen) << std::endl;
  return open ? 0 : 1;
}

}  // namespace

void AddRemoteCommands(TCommandTable& ATable) {
  // The user's choice of debug output holds; without one the lines go to a file of the run's
  // own, from which the reason for a failed start is read.
  ATable["rc-start"] = {"rc-start", 0,
                        [](const TArgs&) -> TAction {
                          const TDebugFile debug = RouteDebugOutput(true);
                          return [debug](oss::IOssIntf& s) { return StartRemoteControl(s, debug); };
                        },
                        true};
  ATable["rc-stop"] = {"rc-stop", 0, [](const TArgs&) -> TAction {
                         return [](oss::IOssIntf& s) { return PrintFlag(s.StopRemoteControl()); };
                       }};
  ATable["rc"] = {"rc SECONDS", 1,
                  [](const TArgs& a) -> TAction {
                    const int32_t seconds = IntArg(a, 1, "SECONDS");
                    if (seconds < 0) throw TUsageError("SECONDS must not be negative");
                    // rc prints the lines itself: they always go to a file of its own.
                    const TDebugFile debug = RouteDebugOutput(false);
                    return [seconds, debug](oss::IOssIntf& s) {
                      return RunRemoteControl(s, seconds, debug);
                    };
                  },
                  true};
}

}  // namespace osshost
