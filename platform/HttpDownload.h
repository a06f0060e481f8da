// The download client: one HTTP GET whose body goes into an open file as it arrives,
// following redirects, over http and https only. Every failure (no connection, an HTTP error
// status, too many redirects, a cut transfer, a failed write) raises `THttpDownloadError`.
//
// No proxy is used (the storage server is the box on the local network), as for the box's
// API requests. No overall time limit is set, so that a large file is never cut; a connect limit
// and a stall limit (no bytes for a long while) keep a dead server from blocking the caller for
// ever.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace oss::platform {

class THttpDownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when the target of a download exists already or another download holds it.
class TDownloadFileTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file created new and empty for a download and held open for writing, with an exclusive
// lock that tells other downloads the file is in use. Closed when the object goes (or by
// Close). Creation and lock together: a file is only ever written by the download that
// created it, and a file that a download holds is never removed by another.
class TDownloadFile {
 public:
  // Creates the file, which must not exist; raises TDownloadFileTaken when a file (or a link)
  // stands at the path or another download has taken it meanwhile, std::runtime_error with
  // the system's reason otherwise.
  explicit TDownloadFile(const std::string& APath);
  ~TDownloadFile();
  TDownloadFile(const TDownloadFile&) = delete;
  TDownloadFile& operator=(const TDownloadFile&) = delete;

  int Fd() const { return FFd; }
  void Close();

  // Removes the file at `APath` unless another download holds it; false when it is held or
  // cannot be removed.
  static bool RemoveUnlessInUse(const std::string& APath);

 private:
  int FFd = -1;
};

class THttpDownload {
 public:
  static constexpr long kConnectTimeoutMs = 30000;
  static constexpr long kStallSeconds = 120;  // no byte at all for this long ends the transfer
  static constexpr long kMaxRedirects = 15;

  THttpDownload();
  ~THttpDownload();
  THttpDownload(const THttpDownload&) = delete;
  THttpDownload& operator=(const THttpDownload&) = delete;

  void SetHandleRedirects(bool AValue) { FHandleRedirects = AValue; }
  // The "User-Agent" header; empty text sends none.
  void SetUserAgent(std::string AValue) { FUserAgent = std::move(AValue); }

  // Called with each piece of the body once it is written to the file, in order, on the
  // download's writing thread (never two calls at once). An exception it raises ends the
  // download: Get raises it in turn.
  using TBodyObserver = std::function<void(const char* AData, size_t ALength)>;

  // Fetches `AUrl` and writes the body into `AFd` from its current position; returns when the
  // whole body is written. The body is written on a thread of its own while the next pieces
  // arrive, through a few blocks of 1 MiB (memory does not grow with the body); the thread
  // ends before Get returns. A failed write ends the transfer at once, or within about a
  // second while no byte arrives; a failed transfer still writes every byte that arrived before
  // Get raises. `AObserver`, when given, sees every piece written. Blocks for the whole
  // transfer (see the limits above).
  void Get(const std::string& AUrl, int AFd, const TBodyObserver& AObserver = nullptr);

 private:
  struct TCurlFree {
    void operator()(void* ACurl) const;
  };
  std::unique_ptr<void, TCurlFree> FCurl;
  bool FHandleRedirects = false;
  std::string FUserAgent;
};

}  // namespace oss::platform
