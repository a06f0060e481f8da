// File upload: the file test, the checked read of the whole file, the upload token, the PUT of
// the file's bytes to the token's URL, and the notice of an upload's outcome.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "Base64.h"
#include "BoxRequest.h"
#include "DebugOutput.h"
#include "FileDescriptor.h"
#include "HttpFactory.h"
#include "Md5.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {

using platform::TFd;

constexpr uint64_t kMaxUploadSize = 200000000;  // bytes, not MiB

constexpr const char* kRefusedMsg = "Upload file not found or too large to upload!";
constexpr const char* kNoTokenMsg = "Unable to get upload token from server.";
// The box's wording, odd spelling included.
constexpr const char* kNoRequestMsg = "Can no  t obtain networ resource from system.";
constexpr const char* kSuccessMsg = "File upload success.";
constexpr const char* kServerErrorMsg = "File upload fails due to server error. upload url = ";
constexpr const char* kResponseIsMsg = ".response is ";

// Reads up to `ALength` bytes into `ABuffer`, retrying short reads; how many arrived, or -1.
ssize_t ReadFully(int AFd, uint8_t* ABuffer, size_t ALength) {
  size_t done = 0;
  while (done < ALength) {
    const ssize_t n = ::read(AFd, ABuffer + done, ALength - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Asks for huge pages under the whole 2 MiB blocks of a large buffer before it is first
// touched: filling 200 MB then takes far fewer page faults. Only advice; ignored where the
// system has none to give.
void AdviseHugePages(const void* AData, size_t ALength) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(AData) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(AData) + ALength) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

bool TCorvelSvc::CheckUploadFile(const std::string& AFileName) {
  uint64_t size = 0;
  return CheckUploadFile(AFileName, size);
}

bool TCorvelSvc::CheckUploadFile(const std::string& AFileName, uint64_t& ASize) {
  ASize = 0;
  struct stat st {};
  if (::stat(AFileName.c_str(), &st) != 0) return true;
  // Only a regular file: opening a FIFO or a device could block the host's thread for ever,
  // and a folder is no file.
  if (!S_ISREG(st.st_mode)) return true;
  ASize = static_cast<uint64_t>(st.st_size);
  return ASize > kMaxUploadSize;
}

bool TCorvelSvc::ReadUploadFile(const std::string& AFileName, uint64_t ASize,
                                std::vector<uint8_t>& ABytes, bool ACalcMd5, std::string& AMd5) {
  ABytes.clear();
  AMd5.clear();
  // Non-blocking open, so that a FIFO put at the path since the check cannot hold the thread;
  // the descriptor must then still name a regular file.
  TFd fd(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    ABytes.reserve(static_cast<size_t>(ASize));
    AdviseHugePages(ABytes.data(), static_cast<size_t>(ASize));
    ABytes.resize(static_cast<size_t>(ASize));
  } catch (const std::exception&) {
    // No room for the file: refused like an unreadable one.
    ABytes = std::vector<uint8_t>();
    return false;
  }
  // Exactly the size that passed the check: a file that shrank gives a short read, one that
  // grew has a byte left over; either is not the file that was tested.
  uint8_t extra = 0;
  if (ReadFully(fd.Get(), ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ASize) ||
      ReadFully(fd.Get(), &extra, 1) != 0) {
    ABytes = std::vector<uint8_t>();
    return false;
  }
  if (ACalcMd5) {
    // As the reading of a file with its digest does: a digest that cannot be computed goes
    // out as empty text, and the box judges the upload without it.
    try {
      const platform::TMd5Digest digest = platform::Md5Of(ABytes.data(), ABytes.size());
      AMd5 = platform::Base64Encode(digest.data(), digest.size());
    } catch (const std::exception&) {
      AMd5.clear();
    }
  }
  return true;
}

void TCorvelSvc::UploadFile(const std::string& AFileName, const std::string& ACustomPath,
                            const std::vector<std::string>* ATags, bool ACheckMd5, bool AOverride,
                            TOssResult& AResult) {
  platform::NoteThreadEntry();
  if (!FOssConfig->Ready()) {
    SetResult(1, kNotReadyMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  uint64_t size = 0;
  if (CheckUploadFile(AFileName, size)) {
    SetResult(5, kRefusedMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  // A file that cannot be read whole as it was tested is refused like one that failed the
  // test, before the box issues a token: no empty or cut body goes out in its place.
  std::vector<uint8_t> bytes;
  std::string md5;
  if (!ReadUploadFile(AFileName, size, bytes, ACheckMd5, md5)) {
    SetResult(5, kRefusedMsg, TJsonValue::NewObject(), AResult);
    return;
  }

  TUploadToken token;
  if (!GetUploadToken(AFileName, md5, ACustomPath, ATags, AOverride, token)) {
    SetResult(6, kNoTokenMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  auto request = CreateXmlHttp();
  if (!request) {
    SetResult(7, kNoRequestMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  try {
    // The URL as the box gave it, host included; the bytes go from the buffer they were read
    // into, with no header of ours.
    const box::TReply reply =
        box::Exchange(*request, "PUT", token.Url, box::TContentType::None, bytes);
    if (reply.Status == 200) {
      SetResult(0, kSuccessMsg,
                TJsonValue::NewObject({{"fileUUID", token.UUID}, {"entryPath", token.EntryPath}}),
                AResult);
      return;
    }
    // The box's answer goes to the debug output too, status included.
    platform::OutputDebugString(kServerErrorMsg + token.Url + ": " + box::DescribeReply(reply));
    SetResult(4, kServerErrorMsg + token.Url + kResponseIsMsg + reply.Text, TJsonValue::NewObject(),
              AResult);
  } catch (const std::exception& e) {
    SetResult(17, e.what(), TJsonValue::NewObject(), AResult);
  }
}

bool TCorvelSvc::NotifyUploaded(const std::string& AUuid, const std::string& AFullPath,
                                bool AUploadSuccess) {
  platform::NoteThreadEntry();
  // No test of Ready: the notice goes to the current server address whatever it says.
  auto request = CreateXmlHttp();
  if (!request) return false;
  try {
    const std::string url = box::FormUrl(FOssConfig->Addr(), "oss/uploaded",
                                         box::TQuery()
                                             .Id("uuid", AUuid)
                                             .Text("fullPath", AFullPath)
                                             .Bool("uploadSuccess", AUploadSuccess));
    const box::TReply reply = box::Exchange(*request, "POST", url, box::TContentType::None);
    if (reply.Status != 200) return false;
    return box::IsEnvelopeOK(TJsonValue::Parse(reply.Text));
  } catch (...) {
    // Whatever goes wrong with the notice, the host only learns that it was not confirmed.
    return false;
  }
}

}  // namespace oss
