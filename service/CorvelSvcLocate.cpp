// Locating the box: the start-up sequence, selecting an address, discovery.
#include "uOss.h"

namespace oss {

void TCorvelSvc::LocateServer() {}

bool TCorvelSvc::SelectServerIp(const std::string&) { return false; }

void TCorvelSvc::StartDiscover(TDiscoverNotifyProc) {}

void TCorvelSvc::StopDiscover() {}

}  // namespace oss
