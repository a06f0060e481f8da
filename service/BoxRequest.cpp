/*
 * Builds query text and runs one synchronous request to the box, then reduces the reply to its
 * `data`. Each Exchange overload differs only in the body it sends; the request object stays the
 * caller's, and the reply comes back as a TReply. EnvelopeData and EnvelopeText both pass that
 * reply through PassingEnvelope, so they accept exactly the same answers.
 */
#include "BoxRequest.h"

#include "Random.h"
#include "Text.h"
#include "UrlEncode.h"

namespace oss::box {

namespace {
constexpr const char* kJsonType = "application/json";

void OpenWithHeader(platform::THttpRequest& ARequest, std::string_view AMethod,
                    const std::string& AUrl, TContentType AContentType) {
  ARequest.Open(AMethod, AUrl);
  if (AContentType == TContentType::Json) ARequest.SetRequestHeader("Content-Type", kJsonType);
}

TReply Read(platform::THttpRequest& ARequest) {
  return TReply{ARequest.Status(), ARequest.ResponseText()};
}

// The parsed answer of a status-200 reply whose envelope passes; no value otherwise. Raises
// TNotJsonError when the text is not JSON.
TJsonValue PassingEnvelope(const TReply& AReply) {
  // Tested before the parse, so a status 500 with an HTML page gives no value instead of raising
  // TNotJsonError.
  if (AReply.Status != 200) return {};
  TJsonValue json = TJsonValue::Parse(AReply.Text);
  if (!IsEnvelopeOK(json)) return {};
  return json;
}
}  // namespace

std::string QueryText(std::string_view AText) { return platform::HttpEncode(AText); }

int32_t NewSeed() { return platform::Random(10000); }
int32_t NewLookupSeed() { return platform::Random(1000); }

TQuery& TQuery::Raw(std::string_view AName, std::string_view AValue) {
  // Neither name nor value is escaped here: a raw value "x&b=2" would add a second member, so free
  // text must come through Text.
  FText += FText.empty() ? '?' : '&';
  FText += AName;
  FText += '=';
  FText += AValue;
  return *this;
}

TReply Exchange(platform::THttpRequest& ARequest, std::string_view AMethod, const std::string& AUrl,
                TContentType AContentType) {
  OpenWithHeader(ARequest, AMethod, AUrl, AContentType);
  ARequest.Send();
  return Read(ARequest);
}

TReply Exchange(platform::THttpRequest& ARequest, std::string_view AMethod, const std::string& AUrl,
                TContentType AContentType, std::string_view ABody) {
  OpenWithHeader(ARequest, AMethod, AUrl, AContentType);
  ARequest.Send(ABody);
  return Read(ARequest);
}

TReply Exchange(platform::THttpRequest& ARequest, std::string_view AMethod, const std::string& AUrl,
                TContentType AContentType, const std::vector<uint8_t>& ABytes) {
  OpenWithHeader(ARequest, AMethod, AUrl, AContentType);
  ARequest.Send(ABytes);
  return Read(ARequest);
}

std::string DescribeReply(const TReply& AReply) {
  if (AReply.Text.empty()) return "status " + std::to_string(AReply.Status) + ", no text";
  return "status " + std::to_string(AReply.Status) + ": " + platform::ShownText(AReply.Text);
}

bool IsEnvelopeOK(const TJsonValue& AJson) {
  if (!AJson.HasValue()) throw TNotJsonError();
  // Because a missing status reads as 0, {"msg":"OK"} passes, while {"status":0} fails on its
  // empty msg.
  return AJson.GetText("msg") == "OK" && AJson.GetInt("status") == 0;
}

TJsonValue EnvelopeData(const TReply& AReply) {
  const TJsonValue json = PassingEnvelope(AReply);
  // A caller cannot tell a bad status, a refused envelope and an absent `data` apart: each gives
  // no value.
  return json.HasValue() ? json.GetValue("data") : TJsonValue();
}

std::string EnvelopeText(const TReply& AReply) { return PassingEnvelope(AReply).GetText("data"); }

}  // namespace oss::box
