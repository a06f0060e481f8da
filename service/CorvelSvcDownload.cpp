// File download by identifier or by path: the checks, the target, the token, the transfer
// into the target file and the MD5 check.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "Base64.h"
#include "BoxRequest.h"
#include "DebugOutput.h"
#include "Folders.h"
#include "HttpDownload.h"
#include "HttpFactory.h"
#include "Md5.h"
#include "Text.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {

constexpr const char* kUuidInvalidMsg = "File uuid invalid.";
constexpr const char* kNoUuidMsg = "Can not get file uuid.";
constexpr const char* kExistsMsg = "Download file already exists, please check again.";
constexpr const char* kNoFolderMsg =
    "Can not create download file, please check folder permission.";
constexpr const char* kNoTokenMsg = "Unable to get download token from server.";
constexpr const char* kUrlInvalidMsg = "File download url invalid!";
constexpr const char* kTransferFailedMsg = "Download file fails with exception: ";
constexpr const char* kNoFileMsg = "Download file fails.";
constexpr const char* kSuccessMsg = "Download file success.";
constexpr const char* kMd5FailedMsg = "Download file success, but md5 check fails.";

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
size_t Utf8Length(const std::string& AText) {
  size_t count = 0;
  for (unsigned char c : AText)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

bool IsValidUuid(const std::string& AUuid) {
  return Utf8Length(AUuid) == 32 && AUuid.find_first_of("\\/") == std::string::npos;
}

// Whether a file (anything but a folder) stands at the path.
bool FileExistsAt(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The folder part of a path, without its trailing separator; empty text when there is none.
std::string FolderOf(const std::string& APath) {
  const size_t slash = APath.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

// The last component of the box's name for a file (either separator counts).
std::string LastComponentOf(const std::string& AName) {
  const size_t sep = AName.find_last_of("\\/");
  return sep == std::string::npos ? AName : AName.substr(sep + 1);
}

// Whether the box gave a digest to compare with: empty text and "null" say it gave none.
bool HasBoxMd5(const std::string& AMd5) { return !AMd5.empty() && AMd5 != "null"; }

}  // namespace

void TCorvelSvc::DownloadFile(const std::string& AFileUuid, const std::string& ALocalFile,
                              bool ACheckMd5, TOssResult& AResult) {
  platform::NoteThreadEntry();
  if (!IsValidUuid(AFileUuid)) {
    SetResult(2, kUuidInvalidMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  if (!FOssConfig->Ready()) {
    SetResult(1, kNotReadyMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  try {
    std::string target;
    if (!ALocalFile.empty()) {
      // A named target is never overwritten.
      if (FileExistsAt(ALocalFile)) {
        SetResult(13, kExistsMsg, TJsonValue::NewObject(), AResult);
        return;
      }
      const std::string folder = FolderOf(ALocalFile);
      // A bare name has no folder to make; that ends the download like any other failure of
      // the folder creation that raises.
      if (folder.empty())
        throw std::runtime_error("Cannot create the folder of \"" + ALocalFile +
                                 "\": the path names no folder");
      if (!platform::ForceDirectories(folder)) {
        SetResult(14, kNoFolderMsg, TJsonValue::NewObject(), AResult);
        return;
      }
      target = ALocalFile;
    }

    TDownloadToken token;
    if (!GetDownloadToken(AFileUuid, token)) {
      SetResult(12, kNoTokenMsg, TJsonValue::NewObject(), AResult);
      return;
    }
    if (token.Url.rfind("http", 0) != 0) {
      SetResult(15, kUrlInvalidMsg, TJsonValue::NewObject(), AResult);
      return;
    }

    platform::THttpDownload client;

    if (target.empty()) {
      const std::string folder = GetDownloadDir(AFileUuid);
      const std::string name = LastComponentOf(token.FileName);
      // The box's name must name a file inside the identifier's folder, never the folder
      // itself or the one above it; a NUL would cut the name the file system sees short of
      // the one the host is told.
      if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        // Shown with its NULs written out: a host would read the message only up to one.
        std::string shown = token.FileName;
        for (size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
          shown.replace(at, 1, "\\0");
        throw std::runtime_error("Invalid download file name \"" + shown + "\"");
      }
      target = folder + name;
      if (FileExistsAt(target) && !platform::TDownloadFile::RemoveUnlessInUse(target)) {
        SetResult(13, kExistsMsg, TJsonValue::NewObject(), AResult);
        return;
      }
    }

    // Created new: a download that finds the target taken after its own checks (another one
    // started on it meanwhile) leaves it alone.
    std::optional<platform::TDownloadFile> file;
    try {
      file.emplace(target);
    } catch (const platform::TDownloadFileTaken&) {
      SetResult(13, kExistsMsg, TJsonValue::NewObject(), AResult);
      return;
    }

    // The bytes are digested as they are written, beside the transfer, rather than read back.
    std::optional<platform::TMd5Beside> md5;
    if (ACheckMd5 && HasBoxMd5(token.MD5)) md5.emplace();
    try {
      client.SetHandleRedirects(true);
      client.SetUserAgent(platform::UpperAscii(FOssConfig->AppName()));
      platform::THttpDownload::TBodyObserver digest;
      if (md5) digest = [&md5](const char* AData, size_t ALength) { md5->Update(AData, ALength); };
      client.Get(RewriteDownloadUrl(token.Url), file->Fd(), digest);
    } catch (const std::exception& e) {
      file->Close();
      SetResult(11, kTransferFailedMsg + std::string(e.what()),
                TJsonValue::NewObject({{"Url", token.Url}}), AResult);
      return;
    }
    file->Close();

    if (!FileExistsAt(target)) {
      SetResult(10, kNoFileMsg, TJsonValue::NewObject(), AResult);
      return;
    }
    if (!ACheckMd5) {
      SetResult(0, kSuccessMsg, TJsonValue::NewObject({{"fileName", target}}), AResult);
      return;
    }
    const auto digestText = [&md5] {
      const platform::TMd5Digest digest = md5->Final();
      return platform::Base64Encode(digest.data(), digest.size());
    };
    if (!md5 || digestText() == token.MD5) {
      SetResult(0, kSuccessMsg,
                TJsonValue::NewObject({{"fileName", target}, {"fileUuid", AFileUuid}}), AResult);
      return;
    }
    SetResult(9, kMd5FailedMsg, TJsonValue::NewObject({{"fileName", target}}), AResult);
  } catch (const std::exception& e) {
    SetResult(17, e.what(), TJsonValue::NewObject(), AResult);
  }
}

void TCorvelSvc::DownloadFileByPath(const std::string& AFullPath, const std::string& ALocalFile,
                                    bool ACheckMd5, TOssResult& AResult) {
  platform::NoteThreadEntry();
  if (!FOssConfig->Ready()) {
    SetResult(1, kNotReadyMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  std::string uuid;
  if (!FindUuid(AFullPath, uuid)) {
    SetResult(2, kNoUuidMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  DownloadFile(uuid, ALocalFile, ACheckMd5, AResult);
}

bool TCorvelSvc::FindUuid(const std::string& AFullPath, std::string& AFileUuid) {
  AFileUuid.clear();
  auto request = CreateXmlHttp();
  if (!request) return false;
  try {
    // The server address ends in "/": the path on the wire begins with two slashes.
    const std::string url =
        box::FormUrl(FOssConfig->Addr(), "/view/findUuid",
                     box::TQuery().Text("fullPath", AFullPath).Int("Seed", box::NewLookupSeed()));
    const TJsonValue data =
        box::EnvelopeData(box::Exchange(*request, "GET", url, box::TContentType::None));
    if (!data.HasValue()) return false;
    AFileUuid = data.AsText();
    return true;
  } catch (const std::exception&) {
    AFileUuid.clear();
    return false;
  }
}

std::string TCorvelSvc::GetDownloadDir(const std::string& AFileUuid) {
  const std::string folder =
      platform::CommonDocumentsDir() + "/" + FOssConfig->AppName() + "/OssFile/" + AFileUuid + "/";
  // Not tested here: a folder that cannot be made shows when the target file is created.
  platform::ForceDirectories(folder);
  return folder;
}

std::string TCorvelSvc::RewriteDownloadUrl(const std::string& AUrl) const {
  const size_t slashes = AUrl.find("//");
  const size_t port =
      slashes == std::string::npos ? std::string::npos : AUrl.find(":9000", slashes);
  // The box's download URLs always carry both marks; any other form is fetched as it stands.
  if (port == std::string::npos) return AUrl;
  return AUrl.substr(0, slashes + 2) + FOssConfig->Ip() + AUrl.substr(port);
}

}  // namespace oss
