// libcurl easy handles shared by the library's short-lived clients. A request object takes a
// handle for its one exchange and gives it back when it goes, so that the connection the handle
// keeps open serves the next request of any thread. Handles, not connections, are shared:
// libcurl does not support one connection cache used by several threads at once.
//
// A handle keeps the options set on it from one taker to the next: its fixed options are set
// once, when it is made (or renewed), and every taker sets each option of its own exchange
// anew, so that no setting of one exchange reaches the next while nothing that stays the same
// is set twice.
#pragma once

#include <memory>

namespace oss::platform {

// Initialises libcurl for the process once; safe from any thread. Every user of libcurl in the
// library calls it before its first handle.
void EnsureCurlGlobal();

// Makes libcurl's process state and the pool of idle handles now, without a handle, so that
// whatever is tied to the process's exit after this call runs before the pool goes
// (LibraryEnd.h). Safe from any thread.
void PrepareCurlHandles();

struct TCurlHandleReturn {
  void operator()(void* ACurl) const;
};
// A taken handle (a CURL*); giving it up puts it back among the idle ones.
using TPooledCurl = std::unique_ptr<void, TCurlHandleReturn>;

// Sets the options that a new handle keeps for its life; gives libcurl's code.
using TCurlSetUp = int (*)(void* ACurl);

// An idle handle: the one the calling thread gave back last if it is idle (its memory is warm
// in that thread's processor caches), else the one given back last (its connection is the
// likeliest to be alive); or a new one on which SetCommonCurlOptions and then `ASetUp` have
// been called; null when libcurl cannot make one or a set-up fails. Every taker passes the
// same `ASetUp`: the pool has one kind of user, the request objects. Safe from any thread;
// blocks only on a short lock.
TPooledCurl TakeCurlHandle(TCurlSetUp ASetUp);

// Puts the handle back to libcurl's defaults, keeping its open connections, and sets the
// common options and then `ASetUp` on it again, as on a new handle. A handle that cannot be
// set up again is cleaned up and `AHandle` left null.
void RenewCurlHandle(TPooledCurl& AHandle, TCurlSetUp ASetUp) noexcept;

// Sets the options every client of the library wants on a new or freshly reset handle: sockets
// that children started by other threads do not inherit, and no signals. Gives libcurl's code.
int SetCommonCurlOptions(void* ACurl);

}  // namespace oss::platform
