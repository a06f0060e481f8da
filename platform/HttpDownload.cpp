#include "HttpDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HttpRequest.h"

namespace oss::platform {

namespace {

CURL* Curl(void* AP) { return static_cast<CURL*>(AP); }

std::string SystemReason(int AErr) { return std::strerror(AErr); }

// Where the body goes, and why a write failed.
struct TSink {
  int Fd;
  int Error = 0;
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* sink = static_cast<TSink*>(AUser);
  const size_t total = ASize * ACount;
  size_t done = 0;
  while (done < total) {
    const ssize_t n = ::write(sink->Fd, AData + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      sink->Error = errno;
      return 0;  // tells libcurl to stop with a write error
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

void Check(CURLcode ACode) {
  if (ACode != CURLE_OK) throw THttpDownloadError(curl_easy_strerror(ACode));
}

}  // namespace

TDownloadFile::TDownloadFile(const std::string& APath) {
  FFd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (FFd < 0)
    throw std::runtime_error("Cannot create file \"" + APath + "\": " + SystemReason(errno));
  // Other downloads of the same target see the lock and keep their hands off the file.
  ::flock(FFd, LOCK_EX | LOCK_NB);
}

TDownloadFile::~TDownloadFile() { Close(); }

void TDownloadFile::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TDownloadFile::InUse(const std::string& APath) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock we may just have taken
  return locked;
}

void THttpDownload::TCurlFree::operator()(void* ACurl) const { curl_easy_cleanup(Curl(ACurl)); }

THttpDownload::THttpDownload() {
  EnsureCurlGlobal();
  FCurl.reset(curl_easy_init());
  if (!FCurl) throw THttpDownloadError("Cannot create the download client");
}

THttpDownload::~THttpDownload() = default;

void THttpDownload::Get(const std::string& AUrl, int AFd) {
  CURL* curl = Curl(FCurl.get());
  curl_easy_reset(curl);
  char errorText[CURL_ERROR_SIZE] = {};
  TSink sink{AFd};

  Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText));
  Check(curl_easy_setopt(curl, CURLOPT_URL, AUrl.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  Check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, FHandleRedirects ? 1L : 0L));
  Check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects));
  // An error status must not leave an error page in the file as if it were the content.
  Check(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs));
  Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  Check(curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L));
  if (!FUserAgent.empty()) Check(curl_easy_setopt(curl, CURLOPT_USERAGENT, FUserAgent.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody));
  Check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink));

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_reset(curl);  // drops the pointers to this frame's buffers
  if (rc == CURLE_OK) return;
  std::string message = errorText[0] ? std::string(errorText) : curl_easy_strerror(rc);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (rc == CURLE_WRITE_ERROR && sink.Error != 0) message += ": " + SystemReason(sink.Error);
  throw THttpDownloadError(message);
}

}  // namespace oss::platform
