// The library's entry: at load it creates one service, registers it with the host's
// application object and reports the process attach; it exports GetOssIntf.
#include "AppSys.h"
#include "DebugOutput.h"
#include "OssIntf.h"
#include "uDll.h"
#include "uOss.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  oss::platform::NoteLoaderThread();
  try {
    // The host holds the registered service; the library keeps no reference of its own.
    oss::TIntfRef<oss::IOssIntf> svc =
        oss::TIntfRef<oss::IOssIntf>::Adopt(oss::TCorvelSvc::NewService());
    oss::AppSys().RegisterService(oss::IID_IOssIntf, svc.get());
  } catch (...) {
    // A stored address that cannot be read leaves the library without a registered service.
  }
  oss::DllNotifyProc(1);
  oss::platform::SetThreadNotify(&oss::DllNotifyProc);
}

__attribute__((destructor)) void LibraryUnloaded() { oss::DllNotifyProc(0); }

}  // namespace

extern "C" __attribute__((visibility("default"))) oss::IOssIntf* GetOssIntf() {
  oss::platform::NoteThreadEntry();
  return oss::TCorvelSvc::NewService();
}
