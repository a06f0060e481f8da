// The request object over a pooled libcurl easy handle.
#include "HttpRequest.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "CurlHandles.h"

namespace oss::platform {

namespace {

// Defaults where the caller sets no limit: generous enough for any working exchange.
constexpr long kDefaultConnectMs = 30000;
constexpr long kStallSeconds = 60;  // no byte moving in either direction for this long
constexpr long kMaxRedirects = 10;

// A handle keeps at most this many idle connections: the box's API and its storage server.
constexpr long kMaxConnectsPerHandle = 2;

std::atomic<bool> GFactoryAvailable{true};

struct TSlistFree {
  void operator()(curl_slist* AList) const { curl_slist_free_all(AList); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistFree>;

// Made where it is raised, not held in a static string: this file's static objects are made
// only after the library's load has tied its end to the process's exit (the loading code is
// linked first), so such a string would be destroyed before the exit has stopped a report
// thread that still raises it.
std::string TooLargeMsg() {
  return "The answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB";
}

// Where the answer goes, and whether it outgrew the cap.
struct TAnswerSink {
  CURL* Curl;
  std::string* Text;
  bool TooLarge = false;
};

size_t CollectBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* sink = static_cast<TAnswerSink*>(AUser);
  const size_t n = ASize * ACount;
  if (n > kMaxAnswerBytes - sink->Text->size()) {
    sink->TooLarge = true;
    return 0;  // libcurl stops with a write error
  }
  if (sink->Text->empty()) {
    // One allocation for an answer of announced length instead of repeated growth.
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0)
      sink->Text->reserve(static_cast<size_t>(length));
  }
  sink->Text->append(AData, n);
  return n;
}

// The options that are the same for every exchange, set once on each new pooled handle.
int SetFixedOptions(void* ACurl) {
  CURL* c = static_cast<CURL*>(ACurl);
  CURLcode rc = curl_easy_setopt(c, CURLOPT_MAXCONNECTS, kMaxConnectsPerHandle);
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // The box is on the local network: no proxy, whatever the environment says.
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  return rc;
}

std::string Upper(std::string_view AText) {
  std::string out(AText);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Raises unless `AUrl` names the http or https scheme. The rest of the URL is parsed once, by
// libcurl when the request is sent, which raises there for a URL that is not well formed.
void CheckScheme(const std::string& AUrl) {
  if (AUrl.empty()) throw THttpError("The URL is empty");
  const size_t end = AUrl.find("://");
  if (end == std::string::npos) throw THttpError("The URL has no scheme: " + AUrl);
  const bool known = (end == 4 && strncasecmp(AUrl.c_str(), "http", 4) == 0) ||
                     (end == 5 && strncasecmp(AUrl.c_str(), "https", 5) == 0);
  if (!known) throw THttpError("Unsupported protocol: " + AUrl);
}

class TCurlHttpRequest final : public THttpRequest {
 public:
  explicit TCurlHttpRequest(TPooledCurl ACurl) : FCurl(std::move(ACurl)) {}

  void Open(std::string_view AMethod, std::string_view AUrl) override {
    if (AMethod.empty()) throw THttpError("The request method is empty");
    std::string url(AUrl);
    CheckScheme(url);
    FMethod = Upper(AMethod);
    FUrl = std::move(url);
    FHeaders.reset();
    FHasContentType = false;
    FStatus.reset();
    FResponse.clear();
  }

  void SetRequestHeader(std::string_view AName, std::string_view AValue) override {
    if (FUrl.empty()) throw THttpError("The request is not open");
    if (AName.empty()) throw THttpError("The header name is empty");
    const std::string line = std::string(AName) + ": " + std::string(AValue);
    Append(FHeaders, line.c_str());
    if (Upper(AName) == "CONTENT-TYPE") FHasContentType = true;
  }

  void SetTimeouts(int32_t AResolve, int32_t AConnect, int32_t ASend, int32_t AReceive) override {
    const auto positive = [](int32_t v) { return v > 0 ? static_cast<long>(v) : 0L; };
    FConnectMs = positive(AResolve) + positive(AConnect);
    const long stallMs = std::max(positive(ASend), positive(AReceive));
    FStallSeconds = stallMs > 0 ? std::max(1L, (stallMs + 999) / 1000) : 0;
    FTotalMs = FConnectMs + positive(ASend) + positive(AReceive);
  }

  void Send() override { Perform(std::nullopt); }
  void Send(std::string_view ABody) override { Perform(ABody); }
  void Send(const std::vector<uint8_t>& ABytes) override {
    Perform(std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
  }

  int32_t Status() const override {
    if (!FStatus) throw THttpError("The request has not been sent");
    return *FStatus;
  }

  std::string ResponseText() const override {
    if (!FStatus) throw THttpError("The request has not been sent");
    return FResponse;
  }

 private:
  // Once the exchange is over, on every path: the handle points at nothing of it (its error
  // text, its answer, its headers, its body), and a handle that had to connect is renewed.
  // libcurl counts the times it sends a request again after a kept connection has died over
  // the whole life of a handle, not per exchange, and fails the exchange that would make the
  // sixth; only a reset clears the count. A resend always ends on a new connection (a handle
  // never keeps two to one server, see below), so a renewal after every exchange that made one
  // more than its own new connection (`Own`: 1 for a request that changes the box) keeps the
  // count at what one exchange does.
  struct TSettle {
    TPooledCurl& Handle;
    long Own;
    ~TSettle() {
      CURL* c = static_cast<CURL*>(Handle.get());
      long made = 0;
      if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made > Own) {
        RenewCurlHandle(Handle, &SetFixedOptions);
        return;
      }
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    }
  };

  void Set(CURLcode ACode) const {
    if (ACode != CURLE_OK) throw THttpError(curl_easy_strerror(ACode));
  }

  void Perform(std::optional<std::string_view> ABody) {
    if (FUrl.empty()) throw THttpError("The request is not open");
    if (!FCurl) throw THttpError("Out of memory");  // the handle could not be renewed
    CURL* c = static_cast<CURL*>(FCurl.get());
    FStatus.reset();
    FResponse.clear();
    char errors[CURL_ERROR_SIZE];
    errors[0] = '\0';
    TAnswerSink sink{c, &FResponse};
    const bool carriesBody = FMethod != "GET" && FMethod != "HEAD";
    TSlist bodyHeaders;  // outlives the settling below, which takes the handle off it
    const TSettle settle{FCurl, carriesBody ? 1L : 0L};

    // The handle keeps its fixed options from when it was made (SetFixedOptions) and whatever
    // the exchange before set: each option that any exchange sets is set here, every time.
    Set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors));
    Set(curl_easy_setopt(c, CURLOPT_URL, FUrl.c_str()));
    Set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink));
    Set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         FConnectMs > 0 ? FConnectMs : kDefaultConnectMs));
    Set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         FStallSeconds > 0 ? FStallSeconds : kStallSeconds));
    Set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, FTotalMs));  // 0: no limit on the whole
    // Refuses an announced length beyond the cap before any byte; a HEAD announces the length
    // of a body that does not come.
    Set(curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(FMethod == "HEAD" ? 0 : kMaxAnswerBytes)));

    // A kept connection may have been closed by the box just as a request goes out on it;
    // libcurl then sends the request again on a new connection. That is harmless for a GET or
    // HEAD, which change nothing on the box. Every other request may change what the box holds
    // (a task made, a part counted), and the box may have read and acted on it before the
    // connection ended: it goes out on a new connection of its own, where no resend happens,
    // so it reaches the box at most once. That connection is closed after the answer, so the
    // handle keeps the one its GETs use.
    Set(curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, carriesBody ? 1L : 0L));
    Set(curl_easy_setopt(c, CURLOPT_FORBID_REUSE, carriesBody ? 1L : 0L));

    // Only the caller's headers go out: for a body, no form content type and no "Expect".
    if (carriesBody) {
      for (curl_slist* h = FHeaders.get(); h; h = h->next) Append(bodyHeaders, h->data);
      if (!FHasContentType) Append(bodyHeaders, "Content-Type:");
      Append(bodyHeaders, "Expect:");
    }
    Set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, carriesBody ? bodyHeaders.get() : FHeaders.get()));

    if (FMethod == "GET") {
      Set(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));  // also ends a HEAD before
      Set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr));
    } else if (FMethod == "HEAD") {
      Set(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
      Set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr));
    } else {
      // Every other method carries its body, empty without one, with a Content-Length.
      const std::string_view body = ABody.value_or(std::string_view());
      Set(curl_easy_setopt(c, CURLOPT_NOBODY, 0L));
      Set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
      Set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()));
      Set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, FMethod == "POST" ? nullptr : FMethod.c_str()));
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      FResponse.clear();
      FResponse.shrink_to_fit();
      if (sink.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) throw THttpError(TooLargeMsg());
      throw THttpError(errors[0] ? std::string(errors) : std::string(curl_easy_strerror(rc)));
    }
    long status = 0;
    Set(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status));
    FStatus = static_cast<int32_t>(status);
  }

  static void Append(TSlist& AList, const char* ALine) {
    curl_slist* list = curl_slist_append(AList.get(), ALine);
    if (!list) throw THttpError("Out of memory");
    AList.release();
    AList.reset(list);
  }

  TPooledCurl FCurl;
  std::string FMethod;
  std::string FUrl;
  TSlist FHeaders;
  bool FHasContentType = false;
  long FConnectMs = 0;
  long FStallSeconds = 0;
  long FTotalMs = 0;
  std::optional<int32_t> FStatus;
  std::string FResponse;
};

}  // namespace

std::unique_ptr<THttpRequest> NewHttpRequest(THttpKind) {
  // Both kinds are the same libcurl client; the kind only tells who asks.
  if (!GFactoryAvailable.load()) return nullptr;
  TPooledCurl curl = TakeCurlHandle(&SetFixedOptions);
  if (!curl) return nullptr;
  return std::make_unique<TCurlHttpRequest>(std::move(curl));
}

void SetHttpFactoryAvailable(bool AAvailable) { GFactoryAvailable.store(AAvailable); }

}  // namespace oss::platform
