// The two request-object factories of the service. Each call gives a new request object for
// one exchange, or null when none can be made. Neither needs a step of its own on the calling
// thread: the client kind serves host threads and the start-up thread, the server kind the
// report thread.
#pragma once

#include <memory>

#include "HttpRequest.h"

namespace oss {

std::unique_ptr<platform::THttpRequest> CreateXmlHttp();
std::unique_ptr<platform::THttpRequest> CreateServerXmlHttp();

}  // namespace oss
