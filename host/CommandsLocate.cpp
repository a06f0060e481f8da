// Commands that locate the box and read its texts: version, ip, check, discover, select,
// locate, org-code, service-version.
#include <chrono>
#include <future>
#include <iostream>
#include <memory>

#include "CommandTable.h"

namespace osshost {

namespace {

// Listens for boxes until the discovery's callback has come, and prints "IP name" lines. Waits
// for the start-up first (whatever it finds): the service's own discovery would end the host's.
int Discover(oss::IOssIntf& ASvc) {
  WaitForBox(ASvc, kStartUpWait);
  const auto dict = ListenForBoxes(ASvc);
  for (const auto& [ip, name] : *dict) std::cout << ip << " " << name << std::endl;
  if (dict->empty()) std::cerr << kHeardNoBoxLine << std::endl;
  return dict->empty() ? 1 : 0;
}

// Prints the address the service settled on within `ASeconds`, else why it found none.
int Locate(oss::IOssIntf& ASvc, int ASeconds) {
  if (WaitForBox(ASvc, std::chrono::seconds(ASeconds))) {
    std::cout << ASvc.GetServerIp() << std::endl;
    return 0;
  }
  ReportNoBox(ASvc, std::chrono::seconds(ASeconds));
  return 1;
}

// Prints a text answer of the box; an empty one is a failure, told on stderr (a box that is
// not located has been reported already).
int PrintText(oss::IOssIntf& ASvc, const std::string& AText, const char* AWhat) {
  if (!AText.empty()) {
    std::cout << AText << std::endl;
    return 0;
  }
  if (BoxConfirmed(ASvc))
    std::cerr << "osshost: the box at " << ASvc.GetServerIp() << " gave no " << AWhat
              << " (it refused, or its answer held none)" << std::endl;
  return 1;
}

// select IP: "true", or "false" with the reason on stderr.
int Select(oss::IOssIntf& ASvc, const std::string& AIp) {
  const bool selected = ASvc.SelectServerIp(AIp);
  if (!selected) {
    if (ASvc.CheckServer(AIp, kBoxApiPort))
      std::cerr << "osshost: " << AIp << " answers on port 8091 but gave no token: it is stored, "
                << "but not used" << std::endl;
    else
      std::cerr << "osshost: \"" << AIp << "\": " << kNoAnswerText
                << " (or no IPv4 address); the former box stays in use" << std::endl;
  }
  return PrintFlag(selected);
}

}  // namespace

void AddLocateCommands(TCommandTable& ATable) {
  ATable["version"] = {"version", 0, [](const TArgs&) -> TAction {
                         return [](oss::IOssIntf& s) {
                           std::cout << s.GetVersion() << std::endl;
                           return 0;
                         };
                       }};
  ATable["ip"] = {"ip", 0, [](const TArgs&) -> TAction {
                    return [](oss::IOssIntf& s) {
                      std::cout << s.GetServerIp() << std::endl;
                      return 0;
                    };
                  }};
  ATable["org-code"] = {"org-code", 0,
                        [](const TArgs&) -> TAction {
                          return [](oss::IOssIntf& s) {
                            return PrintText(s, s.GetOrgCode(), "organisation code");
                          };
                        },
                        true};
  ATable["service-version"] = {"service-version", 0,
                               [](const TArgs&) -> TAction {
                                 return [](oss::IOssIntf& s) {
                                   return PrintText(s, s.GetServiceVersion(), "service version");
                                 };
                               },
                               true};
  ATable["check"] = {"check IP PORT", 2, [](const TArgs& a) -> TAction {
                       const int32_t port = IntArg(a, 2, "PORT");
                       return [ip = a[1], port](oss::IOssIntf& s) {
                         return PrintFlag(s.CheckServer(ip, port));
                       };
                     }};
  ATable["discover"] = {"discover", 0, [](const TArgs&) -> TAction { return Discover; }};
  ATable["select"] = {"select IP", 1, [](const TArgs& a) -> TAction {
                        return [ip = a[1]](oss::IOssIntf& s) { return Select(s, ip); };
                      }};
  ATable["locate"] = {"locate [SECONDS]", 0, [](const TArgs& a) -> TAction {
                        const int seconds = a.size() > 1 ? IntArg(a, 1, "SECONDS") : 10;
                        return [seconds](oss::IOssIntf& s) { return Locate(s, seconds); };
                      }};
}

}  // namespace osshost
