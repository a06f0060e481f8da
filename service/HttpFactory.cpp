/*
 * Both factories call the same platform maker and differ only in the kind passed.
 */
#include "HttpFactory.h"

namespace oss {

std::unique_ptr<platform::THttpRequest> CreateXmlHttp() {
  return platform::NewHttpRequest(platform::THttpKind::Client);
}

std::unique_ptr<platform::THttpRequest> CreateServerXmlHttp() {
  return platform::NewHttpRequest(platform::THttpKind::Server);
}

}  // namespace oss
