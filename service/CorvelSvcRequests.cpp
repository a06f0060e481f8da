// The envelope test, the result record, the access-token cache, the token probe of a candidate
// address and the small text requests of the box.
#include <exception>
#include <mutex>

#include "BoxRequest.h"
#include "DebugOutput.h"
#include "HttpFactory.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {
constexpr const char* kTokenPath = "token/new";

// One "token/new" exchange with the server at `AAddr`: the token when the box hands one out,
// else empty text, with the box's reply in `AReply`. Raises what the request object raises; a
// failure while the answer is read, parsed or tested gives empty text.
std::string RequestToken(platform::THttpRequest& ARequest, const std::string& AAddr,
                         box::TReply& AReply) {
  AReply =
      box::Exchange(ARequest, "GET", box::FormUrl(AAddr, kTokenPath), box::TContentType::Json);
  try {
    return box::EnvelopeText(AReply);
  } catch (...) {
    return {};
  }
}
}  // namespace

bool TCorvelSvc::IsResponseOK(const TJsonValue& AJson) const { return box::IsEnvelopeOK(AJson); }

void TCorvelSvc::SetResult(int32_t ACode, const std::string& AMsg, TJsonValue AData,
                           TOssResult& AResult) {
  AResult.Code = ACode;
  AResult.Msg = AMsg;
  AResult.Data = std::move(AData);
}

std::unique_ptr<platform::THttpRequest> TCorvelSvc::OpenBoxRequest(const char* ANoRequestMsg,
                                                                   TOssResult& AResult) {
  if (!FOssConfig->Ready()) {
    SetResult(1, kNotReadyMsg, TJsonValue::NewObject(), AResult);
    return nullptr;
  }
  auto request = CreateXmlHttp();
  if (!request) SetResult(7, ANoRequestMsg, TJsonValue::NewObject(), AResult);
  return request;
}

std::string TCorvelSvc::GetAccessToken() {
  {
    std::lock_guard<std::mutex> lock(FTokenLock);
    if (!FAccessToken.empty()) return FAccessToken;
  }
  auto request = CreateXmlHttp();
  if (!request) return {};
  std::string token;
  try {
    box::TReply reply;
    token = RequestToken(*request, FOssConfig->Addr(), reply);
  } catch (const std::exception&) {
    return {};
  }
  // Two first calls may both have asked; the token stored last stays.
  std::lock_guard<std::mutex> lock(FTokenLock);
  if (!token.empty()) FAccessToken = token;
  return FAccessToken;
}

bool TCorvelSvc::ProbeToken(const std::string& AIp) {
  // Why a candidate gives no token goes to the debug output: the box's reply, or the failure.
  const std::string prefix = "Token probe of " + AIp + ": ";
  auto request = CreateXmlHttp();
  if (!request) {
    platform::OutputDebugString(prefix + "no request object");
    return false;
  }
  try {
    box::TReply reply;
    if (!RequestToken(*request, "http://" + AIp + ":8091/", reply).empty()) return true;
    platform::OutputDebugString(prefix + "no token in " + box::DescribeReply(reply));
    return false;
  } catch (const std::exception& e) {
    platform::OutputDebugString(prefix + e.what());
    return false;
  }
}

std::string TCorvelSvc::RequestText(const std::string& APath) {
  if (!FOssConfig->Ready()) return {};
  auto request = CreateXmlHttp();
  if (!request) return {};
  try {
    const box::TReply reply = box::Exchange(
        *request, "GET", box::FormUrl(FOssConfig->Addr(), APath), box::TContentType::None);
    return box::EnvelopeText(reply);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TCorvelSvc::GetOrgCode() {
  platform::NoteThreadEntry();
  return RequestText("token/orgCode");
}

std::string TCorvelSvc::GetServiceVersion() {
  platform::NoteThreadEntry();
  return RequestText("token/svcVersion");
}

std::string TCorvelSvc::GetRcToken() { return RequestText("token/rcToken"); }

}  // namespace oss
