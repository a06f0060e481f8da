#include "CurlHandles.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

namespace oss::platform {

namespace {

// More idle handles than this are closed on return: one for each of as many host threads as
// call at the same moment in the host's busiest times, without keeping many sockets open when
// it is quiet. A handle closed on return costs its successor a new connection.
constexpr size_t kMaxIdleHandles = 32;

// Trivially destructible, so still readable while the process or the library goes away.
std::atomic<bool> GPoolGone{false};

// The handle the calling thread gave back last: the one whose memory is in the caches of the
// processor it runs on, warm from its last exchange. Only compared with idle handles, never
// used through, so it may outlive its handle.
thread_local CURL* GLastGiven = nullptr;

class TIdleHandles {
 public:
  ~TIdleHandles() {
    std::lock_guard<std::mutex> lock(FLock);
    GPoolGone.store(true);
    for (CURL* c : FIdle) curl_easy_cleanup(c);
    FIdle.clear();
  }

  // The handle this thread gave back last when it is idle, else the one given back last.
  CURL* Take() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FIdle.empty()) return nullptr;
    auto it = std::find(FIdle.rbegin(), FIdle.rend(), GLastGiven);
    const auto at = it == FIdle.rend() ? FIdle.end() - 1 : std::next(it).base();
    CURL* c = *at;
    FIdle.erase(at);
    return c;
  }

  void Give(CURL* ACurl) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!GPoolGone.load() && FIdle.size() < kMaxIdleHandles) {
        FIdle.push_back(ACurl);
        GLastGiven = ACurl;
        return;
      }
    }
    curl_easy_cleanup(ACurl);
  }

 private:
  std::mutex FLock;
  std::vector<CURL*> FIdle;
};

TIdleHandles& Idle() {
  static TIdleHandles idle;
  return idle;
}

curl_socket_t OpenCloseOnExec(void*, curlsocktype, curl_sockaddr* AAddress) {
  return ::socket(AAddress->family, AAddress->socktype | SOCK_CLOEXEC, AAddress->protocol);
}

}  // namespace

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void PrepareCurlHandles() {
  EnsureCurlGlobal();
  (void)Idle();
}

void TCurlHandleReturn::operator()(void* ACurl) const {
  if (!ACurl) return;
  if (GPoolGone.load()) {
    curl_easy_cleanup(static_cast<CURL*>(ACurl));
    return;
  }
  Idle().Give(static_cast<CURL*>(ACurl));
}

TPooledCurl TakeCurlHandle(TCurlSetUp ASetUp) {
  EnsureCurlGlobal();
  if (CURL* idle = GPoolGone.load() ? nullptr : Idle().Take()) return TPooledCurl(idle);
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  if (SetCommonCurlOptions(curl) != CURLE_OK || ASetUp(curl) != CURLE_OK) {
    curl_easy_cleanup(curl);
    return nullptr;
  }
  return TPooledCurl(curl);
}

void RenewCurlHandle(TPooledCurl& AHandle, TCurlSetUp ASetUp) noexcept {
  CURL* curl = static_cast<CURL*>(AHandle.get());
  if (!curl) return;
  curl_easy_reset(curl);
  if (SetCommonCurlOptions(curl) != CURLE_OK || ASetUp(curl) != CURLE_OK) {
    curl_easy_cleanup(static_cast<CURL*>(AHandle.release()));
  }
}

int SetCommonCurlOptions(void* ACurl) {
  CURL* c = static_cast<CURL*>(ACurl);
  CURLcode rc = curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExec);
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // the host runs threads
  return rc;
}

}  // namespace oss::platform
