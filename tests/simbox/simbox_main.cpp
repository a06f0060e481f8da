// Runs the simulated box on a loopback address until SIGINT or SIGTERM:
//   corvel-simbox [IP]   (default 127.0.0.1)
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "SimBox.h"

int main(int argc, char** argv) {
  const std::string ip = argc > 1 ? argv[1] : "127.0.0.1";
  // Block the stop signals before any server thread starts, then wait for one here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    oss::test::TSimBox box(ip);
    std::printf("corvel-simbox ready on %s (API %d, storage %d)\n", ip.c_str(),
                oss::test::kSimApiPort, oss::test::kSimStoragePort);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvel-simbox: %s\n", e.what());
    return 1;
  }
  return 0;
}
