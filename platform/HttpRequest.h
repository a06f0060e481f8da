// One synchronous HTTP exchange with the box's API: open with a method and a URL, set request
// headers, send with no body, a text or a byte body, then read the status and the answer's
// text. Every failure of the exchange raises `THttpError` with the system's message. An object
// serves one exchange.
//
// Over libcurl, http and https only. Each object has an easy handle of its own for its life;
// the handle then serves later objects (see CurlHandles.h), so that an open connection to the
// box is used again by a GET or HEAD instead of a new one per request; one that the server has
// closed meanwhile is replaced by a new one without a failure (the request is sent again,
// which is harmless for a request that changes nothing). Every other method goes out as the
// first request of a new connection of its own, closed after the answer, and is never sent
// twice: when the connection ends before an answer, the exchange fails. No proxy is used: the
// box is on the local network.
//
// An answer is read whole, up to `kMaxAnswerBytes`; a larger one fails the exchange.
//
// Time limits: without SetTimeouts a connect limit and a stall limit (no byte moving for a long
// while) keep a dead server from blocking the caller for ever without cutting a slow but
// working exchange. The four limits of SetTimeouts map onto libcurl so: name resolution +
// connecting bound the connect phase (libcurl resolves inside it); the larger of sending and
// receiving bounds a stall; the sum of all four bounds the whole exchange. A limit of 0 or
// less keeps the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oss::platform {

// Far beyond any answer of the box's API (the largest are task lists of some hundred KB).
inline constexpr size_t kMaxAnswerBytes = size_t(32) << 20;

class THttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class THttpRequest {
 public:
  virtual ~THttpRequest() = default;

  virtual void Open(std::string_view AMethod, std::string_view AUrl) = 0;
  virtual void SetRequestHeader(std::string_view AName, std::string_view AValue) = 0;
  // Limits in milliseconds: name resolution, connecting, sending, receiving.
  virtual void SetTimeouts(int32_t AResolve, int32_t AConnect, int32_t ASend, int32_t AReceive) = 0;
  virtual void Send() = 0;
  virtual void Send(std::string_view ABody) = 0;
  virtual void Send(const std::vector<uint8_t>& ABytes) = 0;
  virtual int32_t Status() const = 0;
  virtual std::string ResponseText() const = 0;
};

// The two kinds of request object; the server kind is the one the report thread uses.
enum class THttpKind { Client, Server };

// A new request object, or null when none can be made (see SetHttpFactoryAvailable).
std::unique_ptr<THttpRequest> NewHttpRequest(THttpKind AKind);

// Test seam: while false, NewHttpRequest makes no request object.
void SetHttpFactoryAvailable(bool AAvailable);

}  // namespace oss::platform
