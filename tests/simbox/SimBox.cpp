// The simulated box's core: two cpp-httplib servers (API and storage) that record every
// request and answer it from a script, a route or 404, in that order.
#include "SimBox.h"

#include <httplib.h>
#include <strings.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "SimBoxParts.h"
#include "SimBoxStorage.h"
#include "SimBoxWorkers.h"

namespace oss::test {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-style decoding: "+" is a space, "%XX" a byte; anything else stands for itself.
std::string FormDecode(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < AText.size() && HexValue(AText[i + 1]) >= 0 &&
               HexValue(AText[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& AQuery) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start <= AQuery.size() && !AQuery.empty()) {
    size_t end = AQuery.find('&', start);
    if (end == std::string::npos) end = AQuery.size();
    const std::string item = AQuery.substr(start, end - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos)
        params.emplace_back(FormDecode(item), "");
      else
        params.emplace_back(FormDecode(item.substr(0, eq)), FormDecode(item.substr(eq + 1)));
    }
    start = end + 1;
  }
  return params;
}

// The address of a socket's end as text and port, or empty text.
std::pair<std::string, int> AddressOf(int ASock, bool APeer) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  const int rc = APeer ? getpeername(ASock, reinterpret_cast<sockaddr*>(&address), &length)
                       : getsockname(ASock, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0 || address.sin_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return {text, ntohs(address.sin_port)};
}

// Ends the connection of `AReq` in both directions before anything is written to it: the
// client reads the end of the stream where the answer should begin. The server has no word
// for the socket of a request, so it is found among the process's descriptors by its two
// addresses (a client socket of the same process has them the other way round). The server
// closes the descriptor itself once its answer cannot be written.
void CloseUnanswered(const httplib::Request& AReq) {
  const std::pair<std::string, int> local{AReq.local_addr, AReq.local_port};
  const std::pair<std::string, int> peer{AReq.remote_addr, AReq.remote_port};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (AddressOf(fd, false) == local && AddressOf(fd, true) == peer) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace

// One server on one port, with the thread that runs it.
struct TSimBox::TListener {
  int Port = 0;
  int Socket = -1;  // the listening socket, while the server has it
  httplib::Server Server;
  // Made with the box, so that no thread of the box starts after its constructor; the server
  // takes it over when its accept loop begins.
  std::unique_ptr<TSimWorkers> Workers;
  std::atomic<bool> Done{false};
  std::thread Thread;

  // Ends the accept loop and waits for it. stop() before the loop has begun would be lost,
  // so wait for it to begin (or to have ended by itself) first.
  void StopAndJoin() {
    if (!Thread.joinable()) return;
    while (!Done.load() && !Server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!Done.load()) Server.stop();
    Thread.join();
  }
};

std::string TSimRequest::Param(const std::string& AName) const {
  for (const auto& [name, value] : Params)
    if (name == AName) return value;
  return {};
}

bool TSimRequest::HasParam(const std::string& AName) const {
  return std::any_of(Params.begin(), Params.end(), [&](const auto& p) { return p.first == AName; });
}

std::string TSimRequest::Header(const std::string& AName) const {
  for (const auto& [name, value] : Headers)
    if (strcasecmp(name.c_str(), AName.c_str()) == 0) return value;
  return {};
}

bool TSimRequest::HasHeader(const std::string& AName) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) {
    return strcasecmp(h.first.c_str(), AName.c_str()) == 0;
  });
}

nlohmann::json TSimRequest::BodyJson() const { return nlohmann::json::parse(Body, nullptr, false); }

TSimAnswer TSimAnswer::Envelope(int64_t AStatus, std::string AMsg,
                                std::optional<nlohmann::json> AData) {
  nlohmann::json body = {{"status", AStatus}, {"msg", std::move(AMsg)}};
  if (AData) body["data"] = std::move(*AData);
  return Json(std::move(body));
}

TSimAnswer TSimAnswer::Ok(nlohmann::json AData) { return Envelope(0, "OK", std::move(AData)); }

TSimAnswer TSimAnswer::Json(nlohmann::json ABody, int AHttpStatus) {
  TSimAnswer a;
  a.Status = AHttpStatus;
  a.Body = ABody.dump();
  return a;
}

TSimAnswer TSimAnswer::NotJson(int AHttpStatus, std::string ABody) {
  TSimAnswer a;
  a.Status = AHttpStatus;
  a.Body = std::move(ABody);
  a.ContentType = "text/html";
  return a;
}

TSimAnswer TSimAnswer::Empty(int AHttpStatus) {
  TSimAnswer a;
  a.Status = AHttpStatus;
  a.ContentType = "text/plain";
  return a;
}

TSimAnswer TSimAnswer::Bytes(std::string ABytes, std::string AContentType, int AHttpStatus) {
  TSimAnswer a;
  a.Status = AHttpStatus;
  a.Body = std::move(ABytes);
  a.ContentType = std::move(AContentType);
  return a;
}

TSimAnswer TSimAnswer::Dropped() {
  TSimAnswer a;
  a.Drop = true;
  return a;
}

TSimAnswer TSimAnswer::Unanswered() {
  TSimAnswer a;
  a.CloseUnanswered = true;
  return a;
}

TSimAnswer TSimAnswer::After(std::chrono::milliseconds ADelay) && {
  Delay = ADelay;
  return std::move(*this);
}

TSimBox::TSimBox(std::string AIp) : FIp(std::move(AIp)) {
  InstallTokenRoutes();
  AddPart(std::make_unique<TSimStorage>(*this));
  InstallUploadRoutes(*this);

  InstallFolderRoutes(*this);

  InstallTaskRoutes(*this);

  InstallReportRoutes(*this);

  for (int port : {kSimApiPort, kSimStoragePort}) {
    auto listener = std::make_unique<TListener>();
    listener->Port = port;
    httplib::Server& server = listener->Server;
    // Every connection has a thread of its own at once (see SimBoxWorkers.h): a kept-alive
    // connection holds its thread while it waits for its next request, and a fixed number of
    // threads would leave later clients waiting behind the kept ones for as long as those
    // stay busy.
    listener->Workers = std::make_unique<TSimWorkers>(port == kSimApiPort ? 8 : 4);
    server.new_task_queue = [l = listener.get()] { return l->Workers.release(); };
    // An idle connection is closed after a few milliseconds, so that stopping the box need
    // not wait for the clients' kept connections; requests in quick succession still share
    // one, and the clients meet connections the box has closed all the time.
    server.set_keep_alive_timeout(0);
    server.set_keep_alive_max_count(100000);  // a connection serves a whole benchmark run
    // An answer's head and body go out in separate writes: without this, a kept connection
    // waits for the client's delayed acknowledgement between them.
    server.set_tcp_nodelay(true);
    server.set_socket_options([l = listener.get()](int ASock) {
      l->Socket = ASock;
      // Address reuse for quick restarts, but no port sharing: a second box on the same
      // address must fail to bind rather than quietly take half of the connections.
      int yes = 1;
      setsockopt(ASock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      // A connection is handed to a thread only once its first request has arrived. The
      // closing of idle connections at once must not take a new connection whose first
      // request is still on its way (a client thread that the machine's load holds up
      // between its connect and its send): that would fail a call to a box that is up.
      int waitSeconds = 30;
      setsockopt(ASock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &waitSeconds, sizeof(waitSeconds));
    });
    const auto handler = [this, port](const httplib::Request& AReq, httplib::Response& ARes) {
      TSimRequest rec;
      rec.Method = AReq.method;
      rec.Port = port;
      const size_t q = AReq.target.find('?');
      rec.Path = AReq.target.substr(0, q);
      if (q != std::string::npos) rec.RawQuery = AReq.target.substr(q + 1);
      rec.Params = ParseQuery(rec.RawQuery);
      for (const auto& [name, value] : AReq.headers) rec.Headers.emplace_back(name, value);
      rec.Body = AReq.body;
      {
        std::lock_guard<std::mutex> lock(FRecordLock);
        FRecord.push_back(rec);
      }
      FRecordChanged.notify_all();
      const TSimAnswer answer = Dispatch(rec);
      if (answer.CloseUnanswered) {
        CloseUnanswered(AReq);
        return;
      }
      Answer(answer, &ARes);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    server.Options(".*", handler);
    if (!server.bind_to_port(FIp, port)) {
      // Servers bound so far stop with their listeners below.
      for (auto& l : FListeners) l->StopAndJoin();
      throw std::runtime_error("simulated box: cannot bind " + FIp + ":" + std::to_string(port));
    }
    // Room for many clients connecting at once: the server's own backlog is a handful, and
    // a connect beyond it waits for a retransmission, a second or more.
    if (listener->Socket >= 0) ::listen(listener->Socket, SOMAXCONN);
    // Bound and listening: connects queue until the accept loop runs.
    listener->Thread = std::thread([l = listener.get()] {
      l->Server.listen_after_bind();
      l->Done.store(true);
    });
    FListeners.push_back(std::move(listener));
  }
}

TSimBox::~TSimBox() {
  {
    std::lock_guard<std::mutex> lock(FStopLock);
    FStopping = true;
  }
  FStopChanged.notify_all();
  {
    // Parts first: they may use the servers (an announcer names the box's address).
    std::vector<std::unique_ptr<TSimPart>> parts;
    {
      std::lock_guard<std::mutex> lock(FPartsLock);
      parts.swap(FParts);
    }
    while (!parts.empty()) parts.pop_back();
  }
  for (auto& l : FListeners) l->StopAndJoin();
}

std::string TSimBox::Addr() const {
  return "http://" + FIp + ":" + std::to_string(kSimApiPort) + "/";
}

std::string TSimBox::StorageUrl(const std::string& APath) const {
  return "http://" + FIp + ":" + std::to_string(kSimStoragePort) + "/" + NormalisePath(APath);
}

std::string TSimBox::NormalisePath(const std::string& APath) {
  const size_t first = APath.find_first_not_of('/');
  return first == std::string::npos ? std::string() : APath.substr(first);
}

std::string TSimBox::Key(int APort, const std::string& AMethod, const std::string& APath) {
  return std::to_string(APort) + " " + AMethod + " " + NormalisePath(APath);
}

void TSimBox::Route(const std::string& AMethod, const std::string& APath, TSimHandler AHandler,
                    int APort) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!APath.empty() && APath.back() == '*') {
    const std::string key = Key(APort, AMethod, APath.substr(0, APath.size() - 1));
    auto it = std::find_if(FPrefixRoutes.begin(), FPrefixRoutes.end(),
                           [&](const auto& r) { return r.first == key; });
    if (it != FPrefixRoutes.end())
      it->second = std::move(AHandler);
    else
      FPrefixRoutes.emplace_back(key, std::move(AHandler));
    // Longest prefix first, so that the most specific route wins.
    std::stable_sort(FPrefixRoutes.begin(), FPrefixRoutes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return;
  }
  FRoutes[Key(APort, AMethod, APath)] = std::move(AHandler);
}

void TSimBox::Script(const std::string& AMethod, const std::string& APath, TSimAnswer AAnswer,
                     int ATimes, int APort) {
  std::lock_guard<std::mutex> lock(FLock);
  FScripts[Key(APort, AMethod, APath)].push_back(TScript{std::move(AAnswer), ATimes});
}

void TSimBox::ResetScripts() {
  std::lock_guard<std::mutex> lock(FLock);
  FScripts.clear();
}

void TSimBox::SetToken(std::string AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FToken = std::move(AValue);
}

std::string TSimBox::Token() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FToken;
}

void TSimBox::SetOrgCode(std::string AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FOrgCode = std::move(AValue);
}

void TSimBox::SetSvcVersion(std::string AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FSvcVersion = std::move(AValue);
}

void TSimBox::SetRcToken(std::string AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FRcToken = std::move(AValue);
}

void TSimBox::InstallTokenRoutes() {
  const auto text = [this](std::string TSimBox::*AField) {
    return [this, AField](const TSimRequest&) {
      std::string value;
      {
        std::lock_guard<std::mutex> lock(FLock);
        value = this->*AField;
      }
      return TSimAnswer::Ok(value);
    };
  };
  Route("GET", "token/new", text(&TSimBox::FToken));
  Route("GET", "token/orgCode", text(&TSimBox::FOrgCode));
  Route("GET", "token/svcVersion", text(&TSimBox::FSvcVersion));
  Route("GET", "token/rcToken", text(&TSimBox::FRcToken));
}

TSimAnswer TSimBox::Dispatch(const TSimRequest& ARequest) {
  const std::string key = Key(ARequest.Port, ARequest.Method, ARequest.Path);
  TSimHandler handler;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto s = FScripts.find(key);
    if (s != FScripts.end() && !s->second.empty()) {
      TScript& script = s->second.front();
      TSimAnswer answer = script.Answer;
      if (script.Left > 0 && --script.Left == 0) s->second.erase(s->second.begin());
      return answer;
    }
    auto r = FRoutes.find(key);
    if (r != FRoutes.end()) {
      handler = r->second;
    } else {
      for (const auto& [prefix, h] : FPrefixRoutes) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
          handler = h;
          break;
        }
      }
    }
  }
  // Handlers run without the lock: they may script, route or read the record themselves.
  if (handler) return handler(ARequest);
  return TSimAnswer::NotJson(404, "Not Found");
}

bool TSimBox::SleepUnlessStopping(std::chrono::milliseconds ADelay) {
  std::unique_lock<std::mutex> lock(FStopLock);
  return !FStopChanged.wait_for(lock, ADelay, [this] { return FStopping; });
}

void TSimBox::Answer(const TSimAnswer& AAnswer, void* AResponse) {
  auto& res = *static_cast<httplib::Response*>(AResponse);
  if (AAnswer.Delay.count() > 0 && !SleepUnlessStopping(AAnswer.Delay)) {
    res.status = 503;
    return;
  }
  res.status = AAnswer.Status;
  for (const auto& [name, value] : AAnswer.Headers) res.set_header(name, value);
  if (AAnswer.Drop) {
    // Promise a body, then end the stream before any of it: the exchange breaks off.
    res.set_content_provider(64, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (AAnswer.Stream) {
    res.set_content_provider(
        AAnswer.StreamLength, AAnswer.ContentType,
        [stream = AAnswer.Stream](size_t AOffset, size_t ALength, httplib::DataSink& ASink) {
          std::vector<char> buffer(std::min<size_t>(ALength, size_t(1) << 16));
          const size_t n = stream(AOffset, buffer.data(), buffer.size());
          return n > 0 && ASink.write(buffer.data(), n);
        });
    return;
  }
  res.set_content(AAnswer.Body, AAnswer.ContentType);
}

std::vector<TSimRequest> TSimBox::Requests() const {
  std::lock_guard<std::mutex> lock(FRecordLock);
  return FRecord;
}

std::vector<TSimRequest> TSimBox::RequestsTo(const std::string& APath,
                                             const std::string& AMethod) const {
  const std::string path = NormalisePath(APath);
  std::vector<TSimRequest> out;
  std::lock_guard<std::mutex> lock(FRecordLock);
  for (const TSimRequest& r : FRecord)
    if (NormalisePath(r.Path) == path && (AMethod.empty() || r.Method == AMethod)) out.push_back(r);
  return out;
}

void TSimBox::ClearRequests() {
  std::lock_guard<std::mutex> lock(FRecordLock);
  FRecord.clear();
}

bool TSimBox::WaitForRequests(const std::string& APath, size_t ACount,
                              std::chrono::milliseconds ATimeout) const {
  const std::string path = NormalisePath(APath);
  std::unique_lock<std::mutex> lock(FRecordLock);
  return FRecordChanged.wait_for(lock, ATimeout, [&] {
    return static_cast<size_t>(std::count_if(FRecord.begin(), FRecord.end(), [&](const auto& r) {
             return NormalisePath(r.Path) == path;
           })) >= ACount;
  });
}

}  // namespace oss::test
