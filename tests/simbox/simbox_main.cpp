// Runs the simulated box on a loopback address until SIGINT or SIGTERM:
//   corvel-simbox [IP [RC_IP]] [--announce] [--org-code TEXT]
// IP defaults to 127.0.0.1. With RC_IP, or else $OSS_REMOTE_CONTROL_IP, it also serves the
// remote-control peer on port 8091 of that address (it cannot share the box's address, whose
// port 8091 is the API); the peer greets every connection with a text message. --announce
// sends the box's discovery announcement from IP every 100 ms, so that a host with no stored
// address finds it; --org-code sets what "token/orgCode" hands out.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "SimBox.h"
#include "SimBoxAnnounce.h"
#include "SimRcServer.h"

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  bool announce = false;
  const char* orgCode = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--announce") == 0) {
      announce = true;
    } else if (std::strcmp(argv[i], "--org-code") == 0 && i + 1 < argc) {
      orgCode = argv[++i];
    } else if (argv[i][0] != '-' && positional.size() < 2) {
      positional.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr, "usage: corvel-simbox [IP [RC_IP]] [--announce] [--org-code TEXT]\n");
      return 2;
    }
  }
  const std::string ip = positional.empty() ? "127.0.0.1" : positional[0];
  std::string rcIp = positional.size() > 1 ? positional[1] : "";
  if (const char* env = std::getenv("OSS_REMOTE_CONTROL_IP"); rcIp.empty() && env) rcIp = env;
  // Block the stop signals before any server thread starts, then wait for one here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    oss::test::TSimBox box(ip);
    if (orgCode) box.SetOrgCode(orgCode);
    std::unique_ptr<oss::test::TSimRcServer> rc;
    if (!rcIp.empty()) {
      rc = std::make_unique<oss::test::TSimRcServer>(rcIp);
      rc->SetGreeting("Hello from corvel-simbox");
    }
    std::unique_ptr<oss::test::TSimAnnouncer> announcer;
    if (announce) {
      announcer = std::make_unique<oss::test::TSimAnnouncer>(ip);
      announcer->StartFlood(oss::test::TSimAnnouncer::BoxPayload("corvel-simbox"),
                            std::chrono::milliseconds(100));
    }
    std::printf("corvel-simbox ready on %s (API %d, storage %d)\n", ip.c_str(),
                oss::test::kSimApiPort, oss::test::kSimStoragePort);
    if (rc) std::printf("remote control on %s:%d\n", rcIp.c_str(), oss::test::kSimRcPort);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvel-simbox: %s\n", e.what());
    return 1;
  }
  return 0;
}
