// Signed transfer tokens: the download and upload token requests and their signatures.
#include "uOss.h"

namespace oss {

bool TCorvelSvc::GetDownloadToken(const std::string&, TDownloadToken&) { return false; }
bool TCorvelSvc::GetUploadToken(const std::string&, const std::string&, const std::string&,
                                const std::vector<std::string>*, bool, TUploadToken&) {
  return false;
}
void TCorvelSvc::MakeDownloadSignature(const TJsonValue&, std::string&) const {}
void TCorvelSvc::MakeUploadSignature(const TJsonValue&, std::string&) const {}
void TCorvelSvc::ReadFileWithMd5(const std::string&, std::vector<uint8_t>&, bool, std::string&) {}

}  // namespace oss
