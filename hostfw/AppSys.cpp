#include "AppSys.h"

#include <new>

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
  // Registered services live as long as the process: the object is never destroyed, so that
  // no service is torn down (or lost to a leak check) while the process exits.
  alignas(TAppSystem) static unsigned char storage[sizeof(TAppSystem)];
  static TAppSystem* app = ::new (storage) TAppSystem;
  return *app;
}

}  // namespace oss
