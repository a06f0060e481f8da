// The remote-control peer: an acceptor and its connections on one I/O thread.
#include "SimRcServer.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <thread>

#include "AsioBeast.h"

namespace oss::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

struct TSimRcServer::TImpl {
  // Only Thread runs it once the constructor is done, so the handlers never overlap and the
  // connections' state needs no lock. Declared first because the acceptor is built on it.
  net::io_context Io{1};
  tcp::acceptor Acceptor{Io};
  // Keeps connections alive until the server goes, ended ones too. One that does not read may have
  // no operation pending, and without this entry it would be destroyed and its socket closed.
  std::vector<std::shared_ptr<TConnection>> Connections;  // I/O thread only
  // Set when a handshake succeeds, so a refused or unfinished one does not divert the sending
  // calls. Before the first success it is empty and what a test sends is dropped.
  std::weak_ptr<TConnection> Newest;                      // I/O thread only
  std::thread Thread;
};

// One accepted connection; lives while an operation of its own is pending.
struct TSimRcServer::TConnection : std::enable_shared_from_this<TConnection> {
  struct TOut {
    enum class TKind { Text, TextFrame, TextStart, Binary, Close, Raw } Kind;
    std::string Data;
    uint16_t Code = 0;
  };
  // The server's settings when the connection came.
  struct TSettings {
    bool AnswerClose = true;
    bool RefuseHandshakes = false;
    std::string Greeting;
    std::vector<std::pair<std::string, std::string>> AnswerHeaders;
  };

  TConnection(TSimRcServer& AOwner, tcp::socket ASocket, TSettings ASettings)
      : Owner(AOwner), Ws(std::move(ASocket)), Settings(std::move(ASettings)) {}

  // The HTTP request is read here, not by the WebSocket accept, so that its target and headers can
  // be recorded and a refusal answered in plain HTTP.
  void Start() {
    http::async_read(Ws.next_layer(), Buffer, Request,
                     [self = shared_from_this()](error_code AEc, size_t) { self->OnRequest(AEc); });
  }

  void OnRequest(error_code AEc) {
    if (AEc) return End();
    THandshake handshake;
    handshake.Target = std::string(Request.target());
    for (const auto& field : Request)
      handshake.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // Recorded before the checks below, so refused requests count as handshakes too.
    Owner.Change([&](TRecord& r) { r.Handshakes.push_back(handshake); });
    // The target must begin with "/rc/". "/other" gets 404; "/rc/abc" gets 403 when it is no
    // upgrade or refusals are on, and is accepted otherwise.
    const bool found = handshake.Target.rfind("/rc/", 0) == 0;
    if (!websocket::is_upgrade(Request) || !found || Settings.RefuseHandshakes) {
      // Held by a shared pointer that the handler captures, because the write refers to the
      // message until it completes.
      auto answer = std::make_shared<http::response<http::string_body>>(
          found ? http::status::forbidden : http::status::not_found, Request.version());
      answer->body() = found ? "forbidden" : "not found";
      answer->prepare_payload();
      http::async_write(Ws.next_layer(), *answer,
                        [self = shared_from_this(), answer](error_code, size_t) { self->End(); });
      return;
    }
    Ws.set_option(websocket::stream_base::decorator(
        [headers = Settings.AnswerHeaders](websocket::response_type& AAnswer) {
          for (const auto& [name, value] : headers) AAnswer.set(name, value);
        }));
    Ws.async_accept(Request,
                    [self = shared_from_this()](error_code AEc2) { self->OnAccept(AEc2); });
  }

  void OnAccept(error_code AEc) {
    if (AEc) return End();
    Open = true;
    // Sends are posted to this same thread, so those that find this connection here run after this
    // handler, and the greeting queued below goes out before them.
    Owner.FImpl->Newest = shared_from_this();
    Owner.Change([](TRecord& r) {
      ++r.Opened;
      ++r.Open;
    });
    if (!Settings.Greeting.empty()) Send({TOut::TKind::Text, Settings.Greeting});
    // Beast answers a close frame only while a read is in progress, so leaving out the read is
    // what keeps a client's close unanswered.
    if (Settings.AnswerClose) Read();
  }

  // Takes one message after another and drops each. A client's close ends the loop with
  // error::closed, after Beast has answered it; other errors end the connection without a recorded
  // code.
  void Read() {
    Buffer.consume(Buffer.size());
    Ws.async_read(Buffer, [self = shared_from_this()](error_code AEc, size_t) {
      if (!AEc) return self->Read();
      if (AEc == websocket::error::closed) self->RecordClose();
      self->End();
    });
  }

  // Beast allows one pending write at a time, so messages queue up and go out in order. After End
  // or raw bytes they are dropped silently.
  void Send(TOut AOut) {
    if (Ended || RawClosed) return;
    Queue.push_back(std::move(AOut));
    if (!Writing) WriteNext();
  }

  // Sends the front of the queue and goes on from the completion handler. The entry is popped only
  // there, since the write refers to its data; a deque keeps that reference valid while Send
  // appends.
  void WriteNext() {
    if (Queue.empty() || Ended) {
      Writing = false;
      return;
    }
    Writing = true;
    TOut& out = Queue.front();
    if (out.Kind == TOut::TKind::Close) {
      // Sends the close frame and waits for the client's. The entry is not popped and Writing
      // stays true, so whatever is queued behind a close is never sent.
      Ws.async_close(websocket::close_reason(out.Code),
                     [self = shared_from_this()](error_code AEc) {
                       if (!AEc) self->RecordClose();
                       self->End();
                     });
      return;
    }
    // Writes to the TCP socket directly, so Beast's stream knows nothing of these bytes and does
    // not start a closing handshake. Writing stays true here as well, which holds back anything
    // queued meanwhile.
    if (out.Kind == TOut::TKind::Raw) {
      net::async_write(Ws.next_layer(), net::buffer(out.Data),
                       [self = shared_from_this()](error_code, size_t) {
                         self->Queue.pop_front();
                         self->RawClosed = true;
                         self->DrainUntilEnd();
                       });
      return;
    }
    // Both options persist on the stream, so they are set anew for each message. Without
    // auto-fragmenting, a long text leaves as a single frame.
    Ws.text(out.Kind != TOut::TKind::Binary);
    Ws.auto_fragment(out.Kind != TOut::TKind::TextFrame);
    const auto written = [self = shared_from_this()](error_code AEc, size_t) {
      self->Queue.pop_front();
      if (AEc) return self->End();
      self->WriteNext();
    };
    // Passing false leaves the message unfinished, so the client goes on waiting for the rest of
    // it.
    if (out.Kind == TOut::TKind::TextStart)
      Ws.async_write_some(false, net::buffer(out.Data), written);
    else
      Ws.async_write(net::buffer(out.Data), written);
  }

  // Reads past the stream, dropping what comes, until the client ends the TCP connection.
  void DrainUntilEnd() {
    Ws.next_layer().async_read_some(net::buffer(Drained),
                                    [self = shared_from_this()](error_code AEc, size_t) {
                                      if (AEc) return self->End();
                                      self->DrainUntilEnd();
                                    });
  }

  // The reason is valid only once the client's close frame has been received, so this is called
  // only after a closing handshake.
  void RecordClose() {
    const int code = static_cast<int>(Ws.reason().code);
    Owner.Change([code](TRecord& r) { r.Closes.push_back(code); });
  }

  // May be reached several times, as a pending read and a pending write can both fail; Ended lets
  // only the first count. Open is lowered only if the handshake had succeeded. Closing the socket
  // makes pending operations complete with an error, and their handlers then let go of the
  // connection.
  void End() {
    if (Ended) return;
    Ended = true;
    if (Open) {
      Open = false;
      Owner.Change([](TRecord& r) { --r.Open; });
    }
    error_code ignored;
    Ws.next_layer().close(ignored);
  }

  TSimRcServer& Owner;
  websocket::stream<tcp::socket> Ws;
  boost::beast::flat_buffer Buffer;
  http::request<http::string_body> Request;
  const TSettings Settings;
  std::deque<TOut> Queue;
  bool RawClosed = false;  // bytes went out past the stream: nothing more is sent
  std::array<char, 4096> Drained{};
  bool Writing = false;
  bool Open = false;
  bool Ended = false;
};

std::string TSimRcServer::THandshake::Header(const std::string& AName) const {
  for (const auto& [name, value] : Headers)
    if (strcasecmp(name.c_str(), AName.c_str()) == 0) return value;
  return {};
}

// Tells a header with an empty value from a missing one, which Header cannot.
bool TSimRcServer::THandshake::HasHeader(const std::string& AName) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) {
    return strcasecmp(h.first.c_str(), AName.c_str()) == 0;
  });
}

TSimRcServer::TSimRcServer(std::string AIp, uint16_t APort)
    : FIp(std::move(AIp)), FImpl(std::make_unique<TImpl>()) {
  try {
    const tcp::endpoint endpoint(net::ip::make_address_v4(FIp), APort);
    FImpl->Acceptor.open(endpoint.protocol());
    // Lets a new server bind the port while connections of an earlier one linger in TIME_WAIT.
    FImpl->Acceptor.set_option(net::socket_base::reuse_address(true));
    FImpl->Acceptor.bind(endpoint);
    FImpl->Acceptor.listen();
  } catch (const std::exception& e) {
    throw std::runtime_error("remote-control peer on " + FIp + ":" + std::to_string(APort) + ": " +
                             e.what());
  }
  // Must come before the thread starts: run() returns at once when there is no work pending.
  Accept();
  FImpl->Thread = std::thread([this] { FImpl->Io.run(); });
}

// The closing is posted because sockets and connections belong to the I/O thread. Pending
// operations then fail, and run() returns when none is left, which lets the join finish.
TSimRcServer::~TSimRcServer() {
  net::post(FImpl->Io, [this] {
    error_code ignored;
    FImpl->Acceptor.close(ignored);
    for (const auto& connection : FImpl->Connections) connection->End();
    FImpl->Connections.clear();
  });
  FImpl->Thread.join();
}

// Each accepted connection starts the next accept. An error ends the chain, as happens when the
// destructor closes the acceptor.
void TSimRcServer::Accept() {
  FImpl->Acceptor.async_accept([this](error_code AEc, tcp::socket ASocket) {
    if (AEc) return;
    TConnection::TSettings settings;
    {
      // The test's thread may change the settings at any time, so they are copied under the lock.
      // A connection keeps its copy: a later setter call affects only connections accepted after
      // it.
      std::lock_guard<std::mutex> lock(FLock);
      settings = {FAnswerClose, FRefuseHandshakes, FGreeting, FAnswerHeaders};
    }
    auto connection = std::make_shared<TConnection>(*this, std::move(ASocket), std::move(settings));
    FImpl->Connections.push_back(connection);
    Change([](TRecord& r) { ++r.Accepted; });
    connection->Start();
    Accept();
  });
}

void TSimRcServer::SetGreeting(std::string AText) {
  std::lock_guard<std::mutex> lock(FLock);
  FGreeting = std::move(AText);
}

void TSimRcServer::SetAnswerClose(bool AAnswer) {
  std::lock_guard<std::mutex> lock(FLock);
  FAnswerClose = AAnswer;
}

void TSimRcServer::SetRefuseHandshakes(bool ARefuse) {
  std::lock_guard<std::mutex> lock(FLock);
  FRefuseHandshakes = ARefuse;
}

// Replaces instead of adding: "X-A" set to "1" and then "x-a" set to "2" leaves only "x-a: 2".
void TSimRcServer::SetAnswerHeader(const std::string& AName, const std::string& AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  auto& headers = FAnswerHeaders;
  headers.erase(std::remove_if(
                    headers.begin(), headers.end(),
                    [&](const auto& h) { return strcasecmp(h.first.c_str(), AName.c_str()) == 0; }),
                headers.end());
  if (!AValue.empty()) headers.emplace_back(AName, AValue);
}

// The newest connection is looked up when the posted handler runs, not at the call. The other
// sending calls work the same way, and handlers posted from one thread run in order.
void TSimRcServer::SendText(std::string AText) {
  net::post(FImpl->Io, [this, text = std::move(AText)]() mutable {
    if (auto c = FImpl->Newest.lock()) c->Send({TConnection::TOut::TKind::Text, std::move(text)});
  });
}

void TSimRcServer::SendTextFrame(std::string AText) {
  net::post(FImpl->Io, [this, text = std::move(AText)]() mutable {
    if (auto c = FImpl->Newest.lock())
      c->Send({TConnection::TOut::TKind::TextFrame, std::move(text)});
  });
}

void TSimRcServer::SendTextStart(std::string AText) {
  net::post(FImpl->Io, [this, text = std::move(AText)]() mutable {
    if (auto c = FImpl->Newest.lock())
      c->Send({TConnection::TOut::TKind::TextStart, std::move(text)});
  });
}

void TSimRcServer::SendBinary(std::string ABytes) {
  net::post(FImpl->Io, [this, bytes = std::move(ABytes)]() mutable {
    if (auto c = FImpl->Newest.lock())
      c->Send({TConnection::TOut::TKind::Binary, std::move(bytes)});
  });
}

void TSimRcServer::Close(uint16_t ACode) {
  net::post(FImpl->Io, [this, ACode] {
    if (auto c = FImpl->Newest.lock()) c->Send({TConnection::TOut::TKind::Close, {}, ACode});
  });
}

void TSimRcServer::SendRawKeepingTcp(std::string ABytes) {
  net::post(FImpl->Io, [this, bytes = std::move(ABytes)]() mutable {
    if (auto c = FImpl->Newest.lock()) c->Send({TConnection::TOut::TKind::Raw, std::move(bytes)});
  });
}

// For example 4001 is 0x0FA1, so the last two bytes are 0x0F and 0xA1.
void TSimRcServer::CloseKeepingTcp(uint16_t ACode) {
  // An unmasked close frame: FIN and opcode 8, a length of 2, the code in network order.
  SendRawKeepingTcp({'\x88', '\x02', static_cast<char>(ACode >> 8), static_cast<char>(ACode)});
}

void TSimRcServer::Drop() {
  net::post(FImpl->Io, [this] {
    if (auto c = FImpl->Newest.lock()) c->End();
  });
}

size_t TSimRcServer::Accepted() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecord.Accepted;
}

std::vector<TSimRcServer::THandshake> TSimRcServer::Handshakes() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecord.Handshakes;
}

size_t TSimRcServer::Opened() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecord.Opened;
}

size_t TSimRcServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecord.Open;
}

std::vector<int> TSimRcServer::ClosesReceived() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecord.Closes;
}

bool TSimRcServer::WaitForHandshakes(size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([ACount](const TRecord& r) { return r.Handshakes.size() >= ACount; }, ATimeout);
}

bool TSimRcServer::WaitForOpened(size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([ACount](const TRecord& r) { return r.Opened >= ACount; }, ATimeout);
}

// Wants an exact count, so 0 waits for the last connection to end. A count held only briefly can
// be missed if it changes again before the waiter wakes.
bool TSimRcServer::WaitForOpen(size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([ACount](const TRecord& r) { return r.Open == ACount; }, ATimeout);
}

bool TSimRcServer::WaitForCloses(size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([ACount](const TRecord& r) { return r.Closes.size() >= ACount; }, ATimeout);
}

// The condition is checked before any waiting, so events already recorded satisfy it at once. It
// runs under FLock and must not call the public getters, which take the same lock.
bool TSimRcServer::WaitFor(const std::function<bool(const TRecord&)>& ACondition,
                           std::chrono::milliseconds ATimeout) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, ATimeout, [&] { return ACondition(FRecord); });
}

// AChange runs under FLock, so it must not lock again. All waiters are woken because each may wait
// for a different condition.
void TSimRcServer::Change(const std::function<void(TRecord&)>& AChange) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    AChange(FRecord);
  }
  FChanged.notify_all();
}

}  // namespace oss::test
