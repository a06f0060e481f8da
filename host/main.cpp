// The sample host: loads the plug-in, takes its registered service from the application
// object (or a new one from GetOssIntf with --new-service) and runs one command.
//
// The plug-in is $OSS_PLUGIN when that is set, else the one beside the host framework library
// that osshost's run path found: the build tree's plug-in for a built osshost, the installed one
// for an installed osshost.
#include <dlfcn.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "AppSys.h"
#include "Commands.h"
#include "OssIntf.h"

namespace {

// The folder of the loaded host framework library, with its final "/"; empty when unknown.
// (A bare name given to dlopen would be looked up through the run path of whoever calls it,
// which a sanitizer's interceptor changes; the folder found here does not depend on that.)
std::string HostFrameworkDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&oss::AppSys), &info) || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* LoadPlugin() {
  const char* env = std::getenv("OSS_PLUGIN");
  const std::string path = env && *env ? env : HostFrameworkDir() + OSS_PLUGIN_NAME;
  if (void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE)) return lib;
  std::cerr << "osshost: cannot load the plug-in " << path << ": " << dlerror() << std::endl;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool newService = false;
  if (!args.empty() && args[0] == "--new-service") {
    newService = true;
    args.erase(args.begin());
  }
  if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    std::cout << osshost::Usage();
    return 0;
  }
  osshost::TParsedCommand command;
  try {
    command = osshost::ParseCommand(args);
  } catch (const osshost::TUsageError& e) {
    std::cerr << "osshost: " << e.what() << "\n"
              << "osshost: \"osshost --help\" lists the commands and their arguments" << std::endl;
    return 2;
  }
  void* lib = LoadPlugin();
  if (!lib) return 1;

  oss::TIntfRef<oss::IOssIntf> svc;
  if (newService) {
    using TGetOssIntf = oss::IOssIntf* (*)();
    auto getOssIntf = reinterpret_cast<TGetOssIntf>(dlsym(lib, "GetOssIntf"));
    if (!getOssIntf) {
      std::cerr << "osshost: the plug-in exports no GetOssIntf" << std::endl;
      return 1;
    }
    try {
      svc = oss::TIntfRef<oss::IOssIntf>::Adopt(getOssIntf());
    } catch (const std::exception& e) {
      std::cerr << "osshost: GetOssIntf made no service: " << e.what() << std::endl;
      return 1;
    }
  } else if (oss::IInterface* base = oss::AppSys().FindService(oss::IID_IOssIntf)) {
    void* intf = nullptr;
    base->QueryInterface(oss::IID_IOssIntf, &intf);
    base->Release();
    svc = oss::TIntfRef<oss::IOssIntf>::Adopt(static_cast<oss::IOssIntf*>(intf));
  }
  if (!svc) {
    // The library makes its service as it loads; reading the stored box address is what
    // usually fails then.
    std::cerr << "osshost: the plug-in registered no service (can its stored box address, under "
                 "OSS_DOCUMENTS_DIR or OSS_REGISTRY_DIR, be read?)"
              << std::endl;
    return 1;
  }
  // A normal exit: the library's end stops the service's threads (a discovery within its
  // current listening cycle, a report in flight once it is answered or fails).
  return osshost::RunCommand(*svc.get(), command);
}
