// The pieces that every request to the box's API shares: the query values and their forms,
// the URL, one synchronous exchange on a request object, and the response envelope
// {"status","msg","data"} with the test that tells success.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "HttpRequest.h"
#include "JsonValue.h"

namespace oss::box {

// Raised by the envelope test when the answer was not JSON.
class TNotJsonError : public std::runtime_error {
 public:
  TNotJsonError() : std::runtime_error("The answer of corvel is not JSON.") {}
};

// Query value forms.
// A text the host gives (a path, a search term, a result or part identifier): its UTF-8
// bytes percent-encoded.
std::string QueryText(std::string_view AText);
// An identifier that the host or the box gives (uuid, accessToken): as it stands.
inline std::string QueryId(std::string_view AId) { return std::string(AId); }
// "True" or "False".
inline std::string QueryBool(bool AValue) { return AValue ? "True" : "False"; }
// Signed decimal.
inline std::string QueryInt(int64_t AValue) { return std::to_string(AValue); }
// A seed, drawn anew for each request: 0 to 9999.
int32_t NewSeed();
// The file lookup's seed: 0 to 999.
int32_t NewLookupSeed();

// A query in the order its members are added: "?a=1&b=2" (empty text while empty). Each value
// goes in as it stands; the Text/Id/Bool/Int adders apply the forms above.
class TQuery {
 public:
  TQuery& Raw(std::string_view AName, std::string_view AValue);
  TQuery& Text(std::string_view AName, std::string_view AValue) {
    return Raw(AName, QueryText(AValue));
  }
  TQuery& Id(std::string_view AName, std::string_view AValue) { return Raw(AName, AValue); }
  TQuery& Bool(std::string_view AName, bool AValue) { return Raw(AName, QueryBool(AValue)); }
  TQuery& Int(std::string_view AName, int64_t AValue) { return Raw(AName, QueryInt(AValue)); }
  const std::string& Str() const { return FText; }

 private:
  std::string FText;
};

// The server address followed directly by the path and its query.
inline std::string FormUrl(const std::string& AAddr, std::string_view APath,
                           const TQuery& AQuery = TQuery()) {
  std::string url = AAddr;
  url.append(APath).append(AQuery.Str());
  return url;
}

// What one exchange gave.
struct TReply {
  int32_t Status = 0;
  std::string Text;
};

// Whether the request sets "Content-Type: application/json".
enum class TContentType { None, Json };

// One synchronous exchange: open, the header where asked, send (no body, a text or bytes),
// then the status and the text. Every failure of the request object raises
// platform::THttpError.
TReply Exchange(platform::THttpRequest& ARequest, std::string_view AMethod, const std::string& AUrl,
                TContentType AContentType);
TReply Exchange(platform::THttpRequest& ARequest, std::string_view AMethod, const std::string& AUrl,
                TContentType AContentType, std::string_view ABody);
TReply Exchange(platform::THttpRequest& ARequest, std::string_view AMethod, const std::string& AUrl,
                TContentType AContentType, const std::vector<uint8_t>& ABytes);

// The envelope test: `msg` exactly "OK" and `status` 0 (a missing member reads as empty text
// or 0). Raises TNotJsonError when `AJson` holds no value (the answer was not JSON).
bool IsEnvelopeOK(const TJsonValue& AJson);

// A reply as the debug output shows it: "status 500: " and its text (see ShownText).
std::string DescribeReply(const TReply& AReply);

// The parsed answer of a status-200 reply whose envelope passes and whose `data` holds a
// value: that `data`. No value otherwise; raises TNotJsonError when the text is not JSON.
TJsonValue EnvelopeData(const TReply& AReply);
// The same `data` read as text (empty text where EnvelopeData gives no value), without the
// handle on `data` that EnvelopeData makes.
std::string EnvelopeText(const TReply& AReply);

}  // namespace oss::box
