#include "Commands.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <thread>

namespace osshost {

namespace {

using TArgs = std::vector<std::string>;

// Long enough for a stored address or an ARP lookup; discovery takes about six seconds.
constexpr int kStartUpWaitSeconds = 3;

struct TCommand {
  std::string Synopsis;
  size_t MinArgs;
  std::function<int(oss::IOssIntf&, const TArgs&)> Run;
  // Whether the command talks to the box, and so first waits for the start-up to settle.
  bool NeedsBox = false;
};

// Prints a result record as one JSON line.
void PrintResult(const oss::TOssResult& AResult) {
  oss::TJsonValue out = oss::TJsonValue::NewObject();
  out.PutInt("code", AResult.Code);
  out.PutText("msg", AResult.Msg);
  oss::TJsonValue data = AResult.Data;
  out.PutValue("data", data);
  std::cout << out.Serialize() << std::endl;
}

int PrintFlag(bool AValue) {
  std::cout << (AValue ? "true" : "false") << std::endl;
  return AValue ? 0 : 1;
}

// download UUID|PATH [LOCAL] [--md5]: the result record, exit status 0 on success.
int RunDownload(oss::IOssIntf& ASvc, const TArgs& AArgs, bool AByPath) {
  std::string local;
  bool md5 = false;
  for (size_t i = 2; i < AArgs.size(); ++i) {
    if (AArgs[i] == "--md5")
      md5 = true;
    else
      local = AArgs[i];
  }
  oss::TOssResult result;
  if (AByPath)
    ASvc.DownloadFileByPath(AArgs[1], local, md5, result);
  else
    ASvc.DownloadFile(AArgs[1], local, md5, result);
  PrintResult(result);
  return result.Code == 0 ? 0 : 1;
}

// Listens for boxes until the discovery's callback has come, and prints "IP name" lines.
int Discover(oss::IOssIntf& ASvc) {
  std::promise<std::unique_ptr<oss::TServerDict>> found;
  auto result = found.get_future();
  ASvc.StartDiscover(
      [&found](std::unique_ptr<oss::TServerDict> ADict) { found.set_value(std::move(ADict)); });
  const auto dict = result.get();
  for (const auto& [ip, name] : *dict) std::cout << ip << " " << name << std::endl;
  if (dict->empty()) std::cerr << "no box found" << std::endl;
  return dict->empty() ? 1 : 0;
}

// Waits up to `ASeconds` for the service's start-up sequence to settle on a box: a new
// service locates the box on its own thread, and until then its box operations answer as
// failures (a request that needs a located box answers once it has).
bool WaitForBox(oss::IOssIntf& ASvc, int ASeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  for (;;) {
    if (!ASvc.GetOrgCode().empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Prints the address the service settled on.
int Locate(oss::IOssIntf& ASvc, int ASeconds) {
  if (WaitForBox(ASvc, ASeconds)) {
    std::cout << ASvc.GetServerIp() << std::endl;
    return 0;
  }
  std::cerr << "no box located; address held: \"" << ASvc.GetServerIp() << "\"" << std::endl;
  return 1;
}

const std::map<std::string, TCommand>& Commands() {
  static const std::map<std::string, TCommand> commands = {
      {"download",
       {"download UUID [LOCAL] [--md5]", 1,
        [](oss::IOssIntf& s, const TArgs& a) { return RunDownload(s, a, false); }, true}},
      {"download-path",
       {"download-path PATH [LOCAL] [--md5]", 1,
        [](oss::IOssIntf& s, const TArgs& a) { return RunDownload(s, a, true); }, true}},
      {"version",
       {"version", 0,
        [](oss::IOssIntf& s, const TArgs&) {
          std::cout << s.GetVersion() << std::endl;
          return 0;
        }}},
      {"ip",
       {"ip", 0,
        [](oss::IOssIntf& s, const TArgs&) {
          std::cout << s.GetServerIp() << std::endl;
          return 0;
        }}},
      {"org-code",
       {"org-code", 0,
        [](oss::IOssIntf& s, const TArgs&) {
          std::cout << s.GetOrgCode() << std::endl;
          return 0;
        },
        true}},
      {"service-version",
       {"service-version", 0,
        [](oss::IOssIntf& s, const TArgs&) {
          std::cout << s.GetServiceVersion() << std::endl;
          return 0;
        },
        true}},
      {"check",
       {"check IP PORT", 2,
        [](oss::IOssIntf& s, const TArgs& a) {
          return PrintFlag(s.CheckServer(a[1], std::stoi(a[2])));
        }}},
      {"discover", {"discover", 0, [](oss::IOssIntf& s, const TArgs&) { return Discover(s); }}},
      {"select",
       {"select IP", 1,
        [](oss::IOssIntf& s, const TArgs& a) { return PrintFlag(s.SelectServerIp(a[1])); }}},
      {"locate",
       {"locate [SECONDS]", 0,
        [](oss::IOssIntf& s, const TArgs& a) {
          return Locate(s, a.size() > 1 ? std::stoi(a[1]) : 10);
        }}},
  };
  return commands;
}

}  // namespace

std::string Usage() {
  std::string text = "usage: osshost [--new-service] COMMAND [ARGS]\ncommands:\n";
  for (const auto& [name, cmd] : Commands()) text += "  " + cmd.Synopsis + "\n";
  return text;
}

int RunCommand(oss::IOssIntf& ASvc, const std::vector<std::string>& AArgs) {
  if (AArgs.empty()) {
    std::cerr << Usage();
    return 2;
  }
  auto it = Commands().find(AArgs[0]);
  if (it == Commands().end() || AArgs.size() - 1 < it->second.MinArgs) {
    std::cerr << Usage();
    return 2;
  }
  try {
    // A box that cannot be located still lets the command run: its failure is the answer.
    if (it->second.NeedsBox) WaitForBox(ASvc, kStartUpWaitSeconds);
    return it->second.Run(ASvc, AArgs);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace osshost
