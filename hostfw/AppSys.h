// The host framework's application object: it keeps the services that libraries register,
// by interface identifier, and lets the host look them up. It belongs to the host.
#pragma once

#include <mutex>
#include <vector>

#include "OssExport.h"
#include "OssIntf.h"

namespace oss {

class OSS_EXPORT TAppSystem {
 public:
  TAppSystem() = default;
  TAppSystem(const TAppSystem&) = delete;
  TAppSystem& operator=(const TAppSystem&) = delete;

  // Keeps a reference to `AService` under `AIid`; a later registration under the same
  // identifier takes the place of the earlier one. The references are held for the life of
  // the process.
  void RegisterService(const TGUID& AIid, IInterface* AService);
  // The service registered under `AIid`, with a reference added for the caller; null when none.
  IInterface* FindService(const TGUID& AIid) const;

 private:
  struct TEntry {
    TGUID Iid;
    IInterface* Service;
  };
  mutable std::mutex FLock;
  std::vector<TEntry> FServices;
};

// The process's one application object.
OSS_EXPORT TAppSystem& AppSys();

}  // namespace oss
