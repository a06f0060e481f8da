// The library's entry: at load it creates one service, registers it with the host's
// application object and reports the process attach; it exports GetOssIntf. The library ends
// at its unload or at the process's exit, whichever comes first: every service still alive
// then stops its threads, before the library's static objects go.
#include "AppSys.h"
#include "CurlHandles.h"
#include "DebugOutput.h"
#include "LibraryEnd.h"
#include "OssIntf.h"
#include "uDll.h"
#include "uOss.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  oss::platform::NoteLoaderThread();
  // The request objects' shared handles are made before the end is tied to the exit, so that
  // the exit ends the library's threads before it destroys them.
  oss::platform::PrepareCurlHandles();
  oss::platform::EndLibraryAtExit();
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

// At an unload the threads end here; at the exit they have ended already.
__attribute__((destructor)) void LibraryUnloaded() {
  oss::platform::EndLibrary();
  oss::DllNotifyProc(0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) oss::IOssIntf* GetOssIntf() {
  oss::platform::NoteThreadEntry();
  return oss::TCorvelSvc::NewService();
}
