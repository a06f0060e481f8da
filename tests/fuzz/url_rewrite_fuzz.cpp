// The storage URL rewrite on any URL: the text between the first "//" and the first ":9000"
// behind it becomes the box's address, and everything else stays as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "uDll.h"
#include "uOss.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oss::fuzz::Service();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  oss::TCorvelSvc& svc = oss::fuzz::Service();
  const std::string url(oss::fuzz::TextOf(AData, ASize));
  const std::string result = svc.RewriteDownloadUrl(url);
  const size_t slashes = url.find("//");
  const size_t port = slashes == std::string::npos ? std::string::npos : url.find(":9000", slashes);
  if (port == std::string::npos) {
    oss::fuzz::Check(result == url, "a URL without both marks changed");
    return 0;
  }
  const std::string ip = svc.Config().Ip();
  oss::fuzz::Check(result == url.substr(0, slashes + 2) + ip + url.substr(port), "rewrite");
  return 0;
}
