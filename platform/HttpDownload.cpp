#include "HttpDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "BlockPipe.h"
#include "CurlHandles.h"

namespace oss::platform {

namespace {

CURL* Curl(void* AP) { return static_cast<CURL*>(AP); }

std::string SystemReason(int AErr) { return std::strerror(AErr); }

// The body is received in large pieces and written on a thread of its own through a few
// blocks (see BlockPipe.h), so that receiving and writing overlap; the blocks bound the memory.
constexpr long kReceiveBuffer = 1L << 20;
constexpr size_t kWriteBlock = size_t(1) << 20;
constexpr size_t kWriteBlocks = 4;

// A write to the target that failed, with the system's reason: the text libcurl gives a
// failed write of its own.
class TWriteFailed : public std::runtime_error {
 public:
  explicit TWriteFailed(int AErr)
      : std::runtime_error("Failure writing output to destination: " + SystemReason(AErr)) {}
};

void WriteAll(int AFd, const uint8_t* AData, size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::write(AFd, AData, ALength);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TWriteFailed(errno);
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
}

// libcurl's side of the pipe that writes the body.
struct TSink {
  TBlockPipe& Pipe;
  std::exception_ptr Raised;  // the writing side's failure; must not cross libcurl
};

size_t ReceiveBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* sink = static_cast<TSink*>(AUser);
  try {
    sink->Pipe.Put(AData, ASize * ACount);
  } catch (...) {
    sink->Raised = std::current_exception();
    return 0;  // tells libcurl to stop with a write error
  }
  return ASize * ACount;
}

// Called by libcurl at least about once a second, also while no byte arrives: a failed write
// ends the transfer then, without waiting for the next piece of the body.
int CheckWriting(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TSink*>(AUser)->Pipe.Failed() ? 1 : 0;
}

void Check(CURLcode ACode) {
  if (ACode != CURLE_OK) throw THttpDownloadError(curl_easy_strerror(ACode));
}

}  // namespace

TDownloadFile::TDownloadFile(const std::string& APath) {
  // Never through a link, never over a file that stands there.
  FFd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (FFd < 0) {
    int err = errno;
    struct stat st {};
    // A folder there is no file in the way but a target that cannot be created.
    if (err == EEXIST && ::lstat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
    if (err == EEXIST) throw TDownloadFileTaken("The file \"" + APath + "\" exists already");
    throw std::runtime_error("Cannot create file \"" + APath + "\": " + SystemReason(err));
  }
  // Other downloads of the same target see the lock and keep their hands off the file. One
  // that removed the file between its creation and the lock (it found it unlocked) has made
  // way for a file of its own: the path no longer names this one.
  struct stat held {};
  struct stat named {};
  if (::flock(FFd, LOCK_EX | LOCK_NB) != 0 || ::fstat(FFd, &held) != 0 ||
      ::stat(APath.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    Close();
    throw TDownloadFileTaken("The file \"" + APath + "\" is in use by another download");
  }
}

TDownloadFile::~TDownloadFile() { Close(); }

void TDownloadFile::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TDownloadFile::RemoveUnlessInUse(const std::string& APath) {
  // Not blocking on a special file; a file that cannot be opened has no lock to respect.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ::unlink(APath.c_str()) == 0;
  // Removed under the lock, so that no download takes the file between the test and the
  // removal.
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(APath.c_str()) == 0;
  ::close(fd);
  return removed;
}

void THttpDownload::TCurlFree::operator()(void* ACurl) const { curl_easy_cleanup(Curl(ACurl)); }

THttpDownload::THttpDownload() {
  EnsureCurlGlobal();
  FCurl.reset(curl_easy_init());
  if (!FCurl) throw THttpDownloadError("Cannot create the download client");
}

THttpDownload::~THttpDownload() = default;

void THttpDownload::Get(const std::string& AUrl, int AFd, const TBodyObserver& AObserver) {
  CURL* curl = Curl(FCurl.get());
  curl_easy_reset(curl);
  char errorText[CURL_ERROR_SIZE] = {};
  TBlockPipe pipe(kWriteBlock, kWriteBlocks,
                  [AFd, &AObserver](const uint8_t* AData, size_t ALength) {
                    WriteAll(AFd, AData, ALength);
                    if (AObserver) AObserver(reinterpret_cast<const char*>(AData), ALength);
                  });
  TSink sink{pipe, nullptr};

  Check(static_cast<CURLcode>(SetCommonCurlOptions(curl)));
  Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText));
  Check(curl_easy_setopt(curl, CURLOPT_URL, AUrl.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
  Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  Check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, FHandleRedirects ? 1L : 0L));
  Check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects));
  // An error status must not leave an error page in the file as if it were the content.
  Check(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs));
  Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  Check(curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer));
  if (!FUserAgent.empty()) Check(curl_easy_setopt(curl, CURLOPT_USERAGENT, FUserAgent.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ReceiveBody));
  Check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink));
  Check(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckWriting));
  Check(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink));
  Check(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_reset(curl);  // drops the pointers to this frame's buffers
  // What arrived is in the file before the outcome is told, also when the transfer failed; a
  // failure of the writing side is the cause of any failure of the transfer it brought.
  if (!sink.Raised) {
    try {
      pipe.Finish();
    } catch (...) {
      sink.Raised = std::current_exception();
    }
  }
  if (sink.Raised) {
    try {
      std::rethrow_exception(sink.Raised);
    } catch (const TWriteFailed& e) {
      throw THttpDownloadError(e.what());
    }
  }
  if (rc == CURLE_OK) return;
  std::string message = errorText[0] ? std::string(errorText) : curl_easy_strerror(rc);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  throw THttpDownloadError(message);
}

}  // namespace oss::platform
