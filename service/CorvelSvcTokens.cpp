// Signed transfer tokens: the download and upload token requests, their signatures, and the
// reading of a local file with its digest in the box's form.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "Base64.h"
#include "BoxRequest.h"
#include "DebugOutput.h"
#include "FileName.h"
#include "HttpFactory.h"
#include "Md5.h"
#include "Text.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {

// The expiry every token request asks for, in seconds.
constexpr int64_t kExpireSecs = 300;
// The timestamp both token requests send and sign: one fixed value in every request, never
// the time of the call, so that the same request always carries the same signature
// (2019-11-05 08:00:00 UTC in milliseconds).
constexpr int64_t kTokenTimestamp = 1572940800000;

// The upper-case hex MD5 of a signature text, or empty text when it cannot be computed.
std::string SignText(const std::string& AText) {
  try {
    return platform::Md5HexUpper(AText);
  } catch (const std::exception&) {
    return {};
  }
}

// One tag line as a JSON value: its parse when the line is JSON text, else the line itself as
// a JSON string, so that no tag is lost or sent as nothing.
TJsonValue TagValueOf(const std::string& ALine) {
  TJsonValue value = TJsonValue::Parse(ALine);
  if (value.HasValue()) return value;
  return TJsonValue::Parse(
      nlohmann::json(ALine).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

bool TCorvelSvc::GetDownloadToken(const std::string& AFileUuid, TDownloadToken& AToken) {
  AToken = TDownloadToken{};
  auto request = CreateXmlHttp();
  if (!request) return false;
  try {
    TJsonValue body = TJsonValue::NewObject();
    body.PutText("uuid", AFileUuid);
    body.PutInt("expireSecs", kExpireSecs);
    body.PutText("appType", platform::UpperAscii(FOssConfig->AppName()));
    body.PutInt("timestamp", kTokenTimestamp);
    std::string signature;
    MakeDownloadSignature(body, signature);
    body.PutText("signature", signature);
    const box::TReply reply =
        box::Exchange(*request, "POST", box::FormUrl(FOssConfig->Addr(), "oss/download"),
                      box::TContentType::Json, body.Serialize());
    const TJsonValue data = box::EnvelopeData(reply);
    if (!data.IsObject()) return false;
    AToken.Url = data.GetText("downloadUrl");
    AToken.MD5 = data.GetText("md5");
    AToken.FileName = data.GetText("fileName");
    return true;
  } catch (const std::exception&) {
    AToken = TDownloadToken{};
    return false;
  }
}

bool TCorvelSvc::GetUploadToken(const std::string& AFileName, const std::string& AMd5,
                                const std::string& ACustomPath,
                                const std::vector<std::string>* ATags, bool AOverride,
                                TUploadToken& AToken) {
  AToken = TUploadToken{};
  // Why the box gives no token goes to the debug output: its reply, or the failure.
  const auto noToken = [](const std::string& AWhy) {
    platform::OutputDebugString("Unable to get upload token from server: " + AWhy);
  };
  auto request = CreateXmlHttp();
  if (!request) {
    noToken("no request object");
    return false;
  }

  // Building the body lies outside the guard below: a failure here goes to the caller.
  TJsonValue body = TJsonValue::NewObject();
  body.PutText("fileName", platform::FileNamePart(AFileName));
  body.PutInt("expireSecs", kExpireSecs);
  body.PutText("appType", platform::UpperAscii(FOssConfig->AppName()));
  body.PutInt("timestamp", kTokenTimestamp);
  body.PutText("md5", AMd5);
  body.PutText("customPath", ACustomPath.empty() ? std::string("/") : ACustomPath);
  body.PutBool("override", AOverride);
  TJsonValue tags = TJsonValue::NewArray();
  body.PutValue("tags", tags);
  if (ATags) {
    for (const std::string& line : *ATags) {
      TJsonValue tag = TagValueOf(line);
      tags.Append(tag);
    }
  }
  std::string signature;
  MakeUploadSignature(body, signature);
  body.PutText("signature", signature);

  std::optional<box::TReply> reply;
  try {
    reply = box::Exchange(*request, "POST", box::FormUrl(FOssConfig->Addr(), "oss/upload"),
                          box::TContentType::Json, body.Serialize());
    const TJsonValue data = box::EnvelopeData(*reply);
    if (!data.HasValue()) {
      noToken(box::DescribeReply(*reply));
      return false;
    }
    AToken.Url = data.GetText("uploadUrl");
    AToken.UUID = data.GetText("uuid");
    AToken.EntryPath = data.GetText("entryFullPath");
    return true;
  } catch (const std::exception& e) {
    AToken = TUploadToken{};
    // An answer that came but could not be read is shown with the failure.
    noToken(reply ? std::string(e.what()) + " " + box::DescribeReply(*reply) : e.what());
    return false;
  }
}

void TCorvelSvc::MakeDownloadSignature(const TJsonValue& ABody, std::string& ASignature) const {
  const std::string text = "expireSecs=" + std::to_string(ABody.GetInt("expireSecs")) +
                           "&timestamp=" + std::to_string(ABody.GetInt("timestamp")) +
                           "&uuid=" + ABody.GetText("uuid") +
                           "&appType=" + ABody.GetText("appType");
  ASignature = SignText(text);
}

void TCorvelSvc::MakeUploadSignature(const TJsonValue& ABody, std::string& ASignature) const {
  const std::string text = "expireSecs=" + std::to_string(ABody.GetInt("expireSecs")) +
                           "&fileName=" + ABody.GetText("fileName") +
                           "&timestamp=" + std::to_string(ABody.GetInt("timestamp")) +
                           "&appType=" + ABody.GetText("appType");
  ASignature = SignText(text);
}

void TCorvelSvc::ReadFileWithMd5(const std::string& AFileName, std::vector<uint8_t>& ABytes,
                                 bool ACalcMd5, std::string& AMd5) {
  ABytes.clear();
  AMd5.clear();
  struct stat st {};
  if (::stat(AFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  try {
    std::ifstream in(AFileName, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return;
    in.seekg(0, std::ios::beg);
    ABytes.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(ABytes.data()), size)) {
      ABytes.resize(static_cast<size_t>(in.gcount()));
      return;
    }
    if (ACalcMd5) {
      const platform::TMd5Digest digest = platform::Md5Of(ABytes.data(), ABytes.size());
      AMd5 = platform::Base64Encode(digest.data(), digest.size());
    }
  } catch (const std::exception&) {
    AMd5.clear();
  }
}

}  // namespace oss
