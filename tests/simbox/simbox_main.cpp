// Runs the simulated box on a loopback address until SIGINT or SIGTERM:
//   corvel-simbox [IP [RC_IP]]   (IP 127.0.0.1 by default)
// With RC_IP, or else $OSS_REMOTE_CONTROL_IP, it also serves the remote-control peer on port
// 8091 of that address (it cannot share the box's address, whose port 8091 is the API); the
// peer greets every connection with a text message.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "SimBox.h"
#include "SimRcServer.h"

int main(int argc, char** argv) {
  const std::string ip = argc > 1 ? argv[1] : "127.0.0.1";
  std::string rcIp = argc > 2 ? argv[2] : "";
  if (const char* env = std::getenv("OSS_REMOTE_CONTROL_IP"); rcIp.empty() && env) rcIp = env;
  // Block the stop signals before any server thread starts, then wait for one here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    oss::test::TSimBox box(ip);
    std::unique_ptr<oss::test::TSimRcServer> rc;
    if (!rcIp.empty()) {
      rc = std::make_unique<oss::test::TSimRcServer>(rcIp);
      rc->SetGreeting("Hello from corvel-simbox");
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
