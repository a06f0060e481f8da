// Loads the plug-in named on the command line, takes the service it registers and prints its
// version and a JSON text made with the shared value handle.
#include <corvel/AppSys.h>
#include <corvel/OssIntf.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || !dlopen(argv[1], RTLD_NOW | RTLD_NODELETE)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", argc < 2 ? "none named" : dlerror());
    return 1;
  }
  oss::IInterface* base = oss::AppSys().FindService(oss::IID_IOssIntf);
  void* intf = nullptr;
  if (!base || base->QueryInterface(oss::IID_IOssIntf, &intf) != oss::S_OK) return 1;
  base->Release();
  auto svc = oss::TIntfRef<oss::IOssIntf>::Adopt(static_cast<oss::IOssIntf*>(intf));
  oss::TJsonValue json = oss::TJsonValue::NewObject();
  json.PutText("version", svc->GetVersion());
  std::printf("%s\n", json.Serialize().c_str());
  std::fflush(stdout);
  _exit(0);  // the service may still be looking for a box on a thread of its own
}
