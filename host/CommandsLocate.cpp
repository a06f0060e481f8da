// Commands that locate the box and read its texts: version, ip, check, discover, select,
// locate, org-code, service-version.
#include <chrono>
#include <future>
#include <iostream>
#include <memory>

#include "CommandTable.h"

namespace osshost {

namespace {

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

// Prints the address the service settled on within `ASeconds`.
int Locate(oss::IOssIntf& ASvc, int ASeconds) {
  if (WaitForBox(ASvc, std::chrono::seconds(ASeconds))) {
    std::cout << ASvc.GetServerIp() << std::endl;
    return 0;
  }
  std::cerr << "no box located; address held: \"" << ASvc.GetServerIp() << "\"" << std::endl;
  return 1;
}

// Prints a text answer; an empty one is a failure.
int PrintText(const std::string& AText) {
  std::cout << AText << std::endl;
  return AText.empty() ? 1 : 0;
}

}  // namespace

void AddLocateCommands(TCommandTable& ATable) {
  ATable["version"] = {"version", 0, [](const TArgs&) -> TAction {
                         return [](oss::IOssIntf& s) { return PrintText(s.GetVersion()); };
                       }};
  ATable["ip"] = {"ip", 0, [](const TArgs&) -> TAction {
                    return [](oss::IOssIntf& s) {
                      std::cout << s.GetServerIp() << std::endl;
                      return 0;
                    };
                  }};
  ATable["org-code"] = {"org-code", 0,
                        [](const TArgs&) -> TAction {
                          return [](oss::IOssIntf& s) { return PrintText(s.GetOrgCode()); };
                        },
                        true};
  ATable["service-version"] = {"service-version", 0,
                               [](const TArgs&) -> TAction {
                                 return [](oss::IOssIntf& s) {
                                   return PrintText(s.GetServiceVersion());
                                 };
                               },
                               true};
  ATable["check"] = {"check IP PORT", 2, [](const TArgs& a) -> TAction {
                       const int32_t port = IntArg(a, 2, "PORT");
                       return [ip = a[1], port](oss::IOssIntf& s) {
                         return PrintFlag(s.CheckServer(ip, port));
                       };
                     }};
  // Waits for the start-up first: the service's own discovery would end the host's.
  ATable["discover"] = {"discover", 0, [](const TArgs&) -> TAction { return Discover; }, true};
  ATable["select"] = {"select IP", 1, [](const TArgs& a) -> TAction {
                        return [ip = a[1]](oss::IOssIntf& s) {
                          return PrintFlag(s.SelectServerIp(ip));
                        };
                      }};
  ATable["locate"] = {"locate [SECONDS]", 0, [](const TArgs& a) -> TAction {
                        const int seconds = a.size() > 1 ? IntArg(a, 1, "SECONDS") : 10;
                        return [seconds](oss::IOssIntf& s) { return Locate(s, seconds); };
                      }};
}

}  // namespace osshost
