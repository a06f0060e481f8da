// A host for the tests of the library's end. It loads the plug-in, queues COUNT part reports
// (parts P1, P2, ...) on a service it never releases, prints "queued", waits for a line on
// its standard input and then leaves the way MODE says:
//   oss-exit-host MODE SERVICE COUNT
//   MODE     return (from main) | exit-on-thread (std::exit on a host thread) |
//            dlclose (then return from main)
//   SERVICE  registered (the one the library registered at load) | new (from GetOssIntf)
// Exit status 0 unless the plug-in or its service cannot be had (1) or the arguments are
// wrong (2).
#include <dlfcn.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "AppSys.h"
#include "OssIntf.h"

namespace {

oss::IOssIntf* RegisteredService() {
  oss::IInterface* base = oss::AppSys().FindService(oss::IID_IOssIntf);
  if (!base) return nullptr;
  void* intf = nullptr;
  base->QueryInterface(oss::IID_IOssIntf, &intf);
  base->Release();
  return static_cast<oss::IOssIntf*>(intf);
}

oss::IOssIntf* NewService(void* ALib) {
  using TGetOssIntf = oss::IOssIntf* (*)();
  auto getOssIntf = reinterpret_cast<TGetOssIntf>(dlsym(ALib, "GetOssIntf"));
  return getOssIntf ? getOssIntf() : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::string service = argv[2];
  const int count = std::atoi(argv[3]);
  if (mode != "return" && mode != "exit-on-thread" && mode != "dlclose") return 2;
  if (service != "registered" && service != "new") return 2;

  void* lib = dlopen(OSS_PLUGIN_PATH, RTLD_NOW);
  if (!lib) {
    std::cerr << dlerror() << std::endl;
    return 1;
  }
  // Never released: the library's end has to stop its threads.
  oss::IOssIntf* svc = service == "registered" ? RegisteredService() : NewService(lib);
  if (!svc) return 1;
  for (int i = 1; i <= count; ++i) svc->NotifyPartFinished("T1", "R1", "P" + std::to_string(i));
  std::cout << "queued" << std::endl;

  std::string line;
  std::getline(std::cin, line);
  if (mode == "exit-on-thread") {
    std::thread([] { std::exit(0); }).join();
  } else if (mode == "dlclose") {
    dlclose(lib);
  }
  return 0;
}
