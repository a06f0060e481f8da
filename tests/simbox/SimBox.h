// The simulated box: the box's HTTP API on port 8091 and its storage server on port 9000 of a
// loopback address of the test's choosing, each served by cpp-httplib on its own thread.
//
// What it gives a test:
// - The envelope answers of the token requests ("token/new", "token/orgCode",
//   "token/svcVersion", "token/rcToken") with values a test may change.
// - A record of every request (method, raw path, raw query, decoded query values, headers,
//   body), read through thread-safe copies.
// - Scripted answers for a method and path, once, a few times or until reset: a status and
//   body, a text that is not JSON, an empty body, a dropped connection, a delay.
// - `Route`, through which other files add the box's further requests (file tokens, the file
//   lookup, folders, tasks) and the storage server's paths.
// - Parts: objects of other files that live as long as the box (the discovery announcer) and
//   that tests can look up by type.
//
// Paths are matched without their leading slashes, so "view/findUuid", "/view/findUuid" and
// the wire form "//view/findUuid" meet one route; the record keeps the path as it was sent.
// A route path that ends with "*" matches every path that begins with what stands before it.
//
// In a test:
//   TSimBox box(LoopbackIp());
//   box.SetToken("t-1");                                        // "token/new" hands out "t-1"
//   box.ScriptOnce("GET", "token/new", TSimAnswer::NotJson());   // ... after one HTML page
//   box.Script("POST", "view/list", TSimAnswer::Envelope(1, "No such path"));  // until reset
//   box.Route("POST", "task/move", [](const TSimRequest& r) {
//     return TSimAnswer::Ok({{"uuid", r.Param("uuid")}});
//   });
//   ... run the library ...
//   auto sent = box.RequestsTo("task/move", "POST");             // what arrived, in order
//
// The runner `corvel-simbox [IP]` serves the same box until SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace oss::test {

inline constexpr int kSimApiPort = 8091;
inline constexpr int kSimStoragePort = 9000;

// One request as the box saw it.
struct TSimRequest {
  std::string Method;
  int Port = 0;          // the box's port it arrived at (8091 or 9000)
  std::string Path;      // as sent, before any decoding: "//view/findUuid" stays so
  std::string RawQuery;  // the text after "?", as sent; empty without a query
  std::vector<std::pair<std::string, std::string>> Params;   // decoded query values, in order
  std::vector<std::pair<std::string, std::string>> Headers;  // as received
  std::string Body;                                          // the raw bytes

  // The first decoded value of query member `AName`, or empty text.
  std::string Param(const std::string& AName) const;
  bool HasParam(const std::string& AName) const;
  // The first value of header `AName` (letter case ignored), or empty text.
  std::string Header(const std::string& AName) const;
  bool HasHeader(const std::string& AName) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json BodyJson() const;
};

// What the box answers.
struct TSimAnswer {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
  std::vector<std::pair<std::string, std::string>> Headers;  // further answer headers
  // Wait this long before answering (cut short when the box stops).
  std::chrono::milliseconds Delay{0};
  // Close the connection instead of answering properly: the client sees an exchange that
  // breaks off (status line and headers, then the end of the stream before the promised body).
  bool Drop = false;
  // Close the connection once the request has been read, before any byte of an answer, as a
  // box that restarts or a link that fails does.
  bool CloseUnanswered = false;
  // A body made piece by piece instead of `Body`, so that a large file need not be held in
  // memory: `Stream` fills at most `ASize` bytes of the body from `AOffset` and gives how many;
  // 0 ends the stream there, so the exchange breaks off before `StreamLength` bytes.
  std::function<size_t(uint64_t AOffset, char* ABuffer, size_t ASize)> Stream;
  uint64_t StreamLength = 0;

  // The envelope {"status","msg","data"}; without `AData` the member "data" is left out.
  static TSimAnswer Envelope(int64_t AStatus, std::string AMsg,
                             std::optional<nlohmann::json> AData = std::nullopt);
  // A passing envelope with `AData`.
  static TSimAnswer Ok(nlohmann::json AData);
  // Any JSON body as it stands (an envelope with members left out, say).
  static TSimAnswer Json(nlohmann::json ABody, int AHttpStatus = 200);
  // A body that is not JSON (an HTML error page by default).
  static TSimAnswer NotJson(int AHttpStatus = 200,
                            std::string ABody = "<html><body><h1>Error</h1></body></html>");
  // The given HTTP status with an empty body.
  static TSimAnswer Empty(int AHttpStatus = 200);
  // Raw bytes of a content type of the caller's choosing (the storage server's files).
  static TSimAnswer Bytes(std::string ABytes, std::string AContentType = "application/octet-stream",
                          int AHttpStatus = 200);
  // A broken-off exchange (see `Drop`).
  static TSimAnswer Dropped();
  // No answer at all (see `CloseUnanswered`).
  static TSimAnswer Unanswered();
  // This answer, after `ADelay`.
  TSimAnswer After(std::chrono::milliseconds ADelay) &&;
};

using TSimHandler = std::function<TSimAnswer(const TSimRequest& ARequest)>;

// An object of another file that lives as long as the box and goes before its servers stop.
class TSimPart {
 public:
  virtual ~TSimPart() = default;
};

class TSimBox {
 public:
  // Listens on `AIp`:8091 and `AIp`:9000 with the default routes; raises std::runtime_error
  // when a port cannot be bound. Returns when both servers accept connections.
  explicit TSimBox(std::string AIp);
  // Stops both servers and waits for their threads; delayed answers are cut short.
  ~TSimBox();
  TSimBox(const TSimBox&) = delete;
  TSimBox& operator=(const TSimBox&) = delete;

  const std::string& Ip() const { return FIp; }
  // "http://" + IP + ":8091/", the server address the library forms.
  std::string Addr() const;
  // "http://" + IP + ":9000/" + `APath` (without a leading slash).
  std::string StorageUrl(const std::string& APath = "") const;

  // Adds or replaces the handler of `AMethod` and `APath` on port `APort`. Handlers run on the
  // servers' threads, several at once; what they share they must guard themselves.
  void Route(const std::string& AMethod, const std::string& APath, TSimHandler AHandler,
             int APort = kSimApiPort);

  // Scripts the answer of `AMethod` and `APath` (API port). `ATimes` > 0 answers so that many
  // requests and then steps aside; 0 answers until ResetScripts. Scripts given for one method
  // and path are used in the order given; they come before the route.
  void Script(const std::string& AMethod, const std::string& APath, TSimAnswer AAnswer,
              int ATimes = 0, int APort = kSimApiPort);
  void ScriptOnce(const std::string& AMethod, const std::string& APath, TSimAnswer AAnswer,
                  int APort = kSimApiPort) {
    Script(AMethod, APath, std::move(AAnswer), 1, APort);
  }
  void ResetScripts();

  // The `data` texts of the default token answers.
  void SetToken(std::string AValue);       // "token/new"
  void SetOrgCode(std::string AValue);     // "token/orgCode"
  void SetSvcVersion(std::string AValue);  // "token/svcVersion"
  void SetRcToken(std::string AValue);     // "token/rcToken"
  // The access token "token/new" hands out now.
  std::string Token() const;

  // Copies of the record, oldest first.
  std::vector<TSimRequest> Requests() const;
  // The requests whose path matches `APath` as a route would; `AMethod` empty: any method.
  std::vector<TSimRequest> RequestsTo(const std::string& APath,
                                      const std::string& AMethod = "") const;
  void ClearRequests();
  // Waits until at least `ACount` requests match `APath`, for at most `ATimeout`; whether
  // they came. For requests that a background thread of the library sends.
  bool WaitForRequests(const std::string& APath, size_t ACount,
                       std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) const;

  // Keeps `APart` until the box goes and gives it back.
  template <class T>
  T& AddPart(std::unique_ptr<T> APart) {
    T& ref = *APart;
    std::lock_guard<std::mutex> lock(FPartsLock);
    FParts.push_back(std::move(APart));
    return ref;
  }
  // The first part of type `T`, or null.
  template <class T>
  T* Part() const {
    std::lock_guard<std::mutex> lock(FPartsLock);
    for (const auto& p : FParts)
      if (auto* t = dynamic_cast<T*>(p.get())) return t;
    return nullptr;
  }

  // The path as routes see it: leading slashes dropped.
  static std::string NormalisePath(const std::string& APath);

 private:
  struct TScript {
    TSimAnswer Answer;
    int Left;  // 0: until reset
  };
  struct TListener;

  void InstallTokenRoutes();
  TSimAnswer Dispatch(const TSimRequest& ARequest);
  void Answer(const TSimAnswer& AAnswer, void* AResponse);
  bool SleepUnlessStopping(std::chrono::milliseconds ADelay);
  static std::string Key(int APort, const std::string& AMethod, const std::string& APath);

  std::string FIp;

  mutable std::mutex FLock;  // routes, scripts, token values
  std::map<std::string, TSimHandler> FRoutes;
  std::vector<std::pair<std::string, TSimHandler>> FPrefixRoutes;
  std::map<std::string, std::vector<TScript>> FScripts;
  std::string FToken = "sim-access-token";
  std::string FOrgCode = "sim-org";
  std::string FSvcVersion = "1.0.0-sim";
  std::string FRcToken = "sim-rc-token";

  mutable std::mutex FRecordLock;
  mutable std::condition_variable FRecordChanged;
  std::vector<TSimRequest> FRecord;

  std::mutex FStopLock;
  std::condition_variable FStopChanged;
  bool FStopping = false;

  mutable std::mutex FPartsLock;
  std::vector<std::unique_ptr<TSimPart>> FParts;

  std::vector<std::unique_ptr<TListener>> FListeners;
};

}  // namespace oss::test
