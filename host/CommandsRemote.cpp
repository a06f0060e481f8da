// Commands of the remote-control channel: rc-start, rc-stop, rc.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "CommandTable.h"

namespace osshost {

namespace {

// Prints the lines that a file gains from the moment it is made, each once.
class TLineTail {
 public:
  explicit TLineTail(std::string APath) : FPath(std::move(APath)) {
    std::error_code ec;
    FOffset = std::filesystem::file_size(FPath, ec);
    if (ec) FOffset = 0;
  }

  void PrintNewLines() {
    std::ifstream in(FPath, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(FOffset));
    std::string line;
    // Only whole lines: one still being written is read on the next round.
    while (std::getline(in, line) && !in.eof()) {
      std::cout << line << "\n";
      FOffset += line.size() + 1;
    }
    std::cout.flush();
  }

 private:
  std::string FPath;
  uintmax_t FOffset = 0;
};

// rc SECONDS: opens the channel, prints the library's debug lines for that long, closes it
// and prints the lines of its end. Exit status 1 when the channel did not open.
int RunRemoteControl(oss::IOssIntf& ASvc, int32_t ASeconds, const std::string& ALogPath) {
  TLineTail tail(ALogPath);
  const bool open = ASvc.StartRemoteControl();
  if (open) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      tail.PrintNewLines();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASvc.StopRemoteControl();
  }
  tail.PrintNewLines();
  unlink(ALogPath.c_str());
  if (!open) std::cerr << "the remote-control channel did not open" << std::endl;
  return open ? 0 : 1;
}

// The library's debug output goes to a file of this run's own, which `rc` reads back. Set
// before the plug-in loads, since the library reads the variable with its first line.
std::string RouteDebugOutputToFile() {
  std::string path = (std::filesystem::temp_directory_path() / "osshost-rc-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) throw TUsageError("cannot make a file for the debug lines");
  close(fd);
  setenv("OSS_DEBUG_OUTPUT", path.c_str(), 1);
  return path;
}

}  // namespace

void AddRemoteCommands(TCommandTable& ATable) {
  ATable["rc-start"] = {"rc-start", 0,
                        [](const TArgs&) -> TAction {
                          return [](oss::IOssIntf& s) { return PrintFlag(s.StartRemoteControl()); };
                        },
                        true};
  ATable["rc-stop"] = {"rc-stop", 0, [](const TArgs&) -> TAction {
                         return [](oss::IOssIntf& s) { return PrintFlag(s.StopRemoteControl()); };
                       }};
  ATable["rc"] = {"rc SECONDS", 1,
                  [](const TArgs& a) -> TAction {
                    const int32_t seconds = IntArg(a, 1, "SECONDS");
                    if (seconds < 0) throw TUsageError("SECONDS must not be negative");
                    const std::string logPath = RouteDebugOutputToFile();
                    return [seconds, logPath](oss::IOssIntf& s) {
                      return RunRemoteControl(s, seconds, logPath);
                    };
                  },
                  true};
}

}  // namespace osshost
