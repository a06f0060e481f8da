// libcurl easy handles shared by the library's short-lived clients. A request object takes a
// handle for its one exchange and gives it back when it goes, so that the connection the handle
// keeps open serves the next request of any thread. Handles, not connections, are shared:
// libcurl does not support one connection cache used by several threads at once. Whoever takes
// a handle resets its options before use, so no setting of one exchange reaches the next.
#pragma once

#include <memory>

namespace oss::platform {

// Initialises libcurl for the process once; safe from any thread. Every user of libcurl in the
// library calls it before its first handle.
void EnsureCurlGlobal();

struct TCurlHandleReturn {
  void operator()(void* ACurl) const;
};
// A taken handle (a CURL*); giving it up puts it back among the idle ones.
using TPooledCurl = std::unique_ptr<void, TCurlHandleReturn>;

// An idle handle, the one used last first (its connection is the likeliest to be alive), or a
// new one; null when libcurl cannot make one.
TPooledCurl TakeCurlHandle();

// Sets the options every client of the library wants on a freshly reset handle: sockets that
// children started by other threads do not inherit, and no signals. Gives libcurl's code.
int SetCommonCurlOptions(void* ACurl);

}  // namespace oss::platform
