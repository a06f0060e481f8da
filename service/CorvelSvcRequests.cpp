// The request pattern shared by every request to the box, and the small text requests.
#include "uOss.h"

namespace oss {

bool TCorvelSvc::IsResponseOK(const TJsonValue&) const { return false; }

void TCorvelSvc::SetResult(int32_t ACode, const std::string& AMsg, TJsonValue AData,
                           TOssResult& AResult) {
  AResult.Code = ACode;
  AResult.Msg = AMsg;
  AResult.Data = std::move(AData);
}

std::string TCorvelSvc::GetAccessToken() { return {}; }
bool TCorvelSvc::ProbeToken(const std::string&) { return false; }
std::string TCorvelSvc::GetRcToken() { return {}; }
std::string TCorvelSvc::RequestText(const std::string&) { return {}; }
std::string TCorvelSvc::GetOrgCode() { return {}; }
std::string TCorvelSvc::GetServiceVersion() { return {}; }

}  // namespace oss
