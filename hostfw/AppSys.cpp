#include "AppSys.h"

namespace oss {

void TAppSystem::RegisterService(const TGUID& AIid, IInterface* AService) {
  if (!AService) return;
  AService->AddRef();
  std::lock_guard<std::mutex> guard(FLock);
  for (TEntry& entry : FServices) {
    if (entry.Iid == AIid) {
      // The replaced service stays alive: its holder may still be using it.
      entry.Service = AService;
      return;
    }
  }
  FServices.push_back({AIid, AService});
}

IInterface* TAppSystem::FindService(const TGUID& AIid) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TEntry& entry : FServices) {
    if (entry.Iid == AIid) {
      entry.Service->AddRef();
      return entry.Service;
    }
  }
  return nullptr;
}

TAppSystem& AppSys() {
  // Registered services live as long as the process: nothing releases them at exit, so that
  // no service is torn down while the process exits.
  static TAppSystem app;
  return app;
}

}  // namespace oss
