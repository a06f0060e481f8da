// File download by identifier or by path.
#include "uOss.h"

namespace oss {

void TCorvelSvc::DownloadFile(const std::string&, const std::string&, bool, TOssResult& AResult) {
  SetResult(17, "Download is not available yet.", TJsonValue::NewObject(), AResult);
}
void TCorvelSvc::DownloadFileByPath(const std::string&, const std::string&, bool,
                                    TOssResult& AResult) {
  SetResult(17, "Download is not available yet.", TJsonValue::NewObject(), AResult);
}
bool TCorvelSvc::FindUuid(const std::string&, std::string&) { return false; }
std::string TCorvelSvc::GetDownloadDir(const std::string&) { return {}; }
std::string TCorvelSvc::RewriteDownloadUrl(const std::string& AUrl) const { return AUrl; }

}  // namespace oss
