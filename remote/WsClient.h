// One connection of the remote-control channel over Boost.Beast, from its connect to its end.
// Used by the channel (WsService.cpp) only.
//
// Each connection has its own I/O context and reader thread. Beast streams allow no
// concurrent calls, so the connect, the handshake, the reads and the closes all run on the
// reader thread; the host's thread only posts to it and waits. Every wait is bounded by this
// object's timer:
// - the connect and the handshake together by kOpenTimeout;
// - any close, whoever begins it, by kCloseTimeout: the host's close from its start, the
//   peer's from its close frame, and a close that the stream begins itself (a protocol fault
//   of the peer) from the moment it waits for the peer to end the TCP connection. When the
//   bound passes, the socket is dropped;
// - the rest of a text message that passed kMessageLimit by kCloseTimeout.
// There is no idle time-out and no ping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "AsioBeast.h"
#include "Thread.h"
#include "WsService.h"

namespace oss {

namespace rc {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::chrono::seconds kOpenTimeout{10};
constexpr std::chrono::seconds kCloseTimeout{5};
// The longest text message written to the debug output. A remote-control message is a short
// command; the bound keeps a peer from making the host hold a message of any size.
constexpr size_t kMessageLimit = size_t{1} << 20;

// The connection's TCP socket. The WebSocket stream ends a connection with a teardown that
// waits, without limit, for the peer to end the TCP connection; this socket calls
// `OnTeardown` as that wait begins, so that its owner can bound it.
class TSocket : public tcp::socket {
 public:
  explicit TSocket(net::io_context& AIo) : tcp::socket(AIo) {}
  std::function<void()> OnTeardown;
};

// The stream's teardown of a TSocket (found by the stream through argument-dependent lookup):
// tells the owner, then tears the TCP connection down as for any TCP socket.
template <class THandler>
void async_teardown(boost::beast::role_type ARole, TSocket& ASocket, THandler&& AHandler) {
  if (ASocket.OnTeardown) ASocket.OnTeardown();
  websocket::async_teardown(ARole, static_cast<tcp::socket&>(ASocket),
                            std::forward<THandler>(AHandler));
}

// A library thread (reported as such) that runs one body.
class TReaderThread final : public platform::TThread {
 public:
  explicit TReaderThread(std::function<void()> ABody) : FBody(std::move(ABody)) { Start(); }
  // The body uses this object: wait before it goes.
  ~TReaderThread() override { WaitFor(); }

 protected:
  void Execute() override { FBody(); }

 private:
  std::function<void()> FBody;
};

}  // namespace rc

// One connection. Its I/O state is touched on the reader thread only; the host's thread
// reads the open flag, posts and waits.
class TRcService::TWsClient {
 public:
  TWsClient();
  // Closes as Close does; the reader has ended when the members go.
  ~TWsClient();
  TWsClient(const TWsClient&) = delete;
  TWsClient& operator=(const TWsClient&) = delete;

  // Connects to `AEndpoint` and asks for `ATarget` with `AHostField` as the Host header;
  // returns once the connection is open or has failed, within kOpenTimeout. True when open;
  // when not, FailReason says why. Call once.
  bool Open(const rc::tcp::endpoint& AEndpoint, std::string AHostField, std::string ATarget);
  // Why Open gave false, in a few words ("connection refused"); empty after a true.
  const std::string& FailReason() const { return FFailReason; }

  // Ends the connection and waits for the reader: a close with 1000 bounded by
  // kCloseTimeout, or at once when the peer has already closed. True when the connection
  // was open (its end not yet written) at the call. Never raises.
  bool Close() noexcept;
  // Whether the connection is open: false from the moment its end is written.
  bool IsOpen() const { return FOpen.load(); }

 private:
  enum class TPhase { Idle, Opening, Open, Closing, Ending, Ended };

  void Run();
  void BeginOpen();
  void OnConnect(rc::error_code AEc);
  void OnHandshake(rc::error_code AEc);
  void Fail(std::string AReason);

  void Read();
  void OnRead(rc::error_code AEc, size_t ABytes);
  void OnMessageDone();
  void OnControl(rc::websocket::frame_type AKind);
  void OnTeardown();

  void BeginClose(rc::websocket::close_code ACode);
  void OnClose(rc::error_code AEc);
  void ArmTimer(std::chrono::seconds ALimit);
  void CancelTimer();
  void OnTimeout();
  void DropSocket();

  void ReportOpened(bool AOpen);
  void ReportOversize();
  void ReportEnd();
  int32_t CloseCode() const;

  rc::net::io_context FIo{1};
  rc::websocket::stream<rc::TSocket, false> FWs{FIo};
  rc::net::steady_timer FTimer{FIo};
  rc::websocket::response_type FResponse;
  boost::beast::flat_buffer FBuffer;
  rc::tcp::endpoint FEndpoint;
  std::string FHostField;
  std::string FTarget;

  // Reader-thread state.
  TPhase FPhase = TPhase::Idle;
  uint64_t FTimerArm = 0;  // which arming of the timer counts; earlier ones are void
  bool FOpenTimedOut = false;
  bool FCloseFrameReceived = false;
  bool FOpenedReported = false;
  uint64_t FMessageSize = 0;  // bytes of the message being read, so far
  bool FDropping = false;     // the message's data is counted and dropped as it comes
  bool FOversize = false;     // the message is a text message past kMessageLimit
  bool FOversizeReported = false;

  std::string FFailReason;
  std::promise<bool> FOpened;
  std::atomic<bool> FOpen{false};
  // Declared last: the reader has ended before any member it uses goes.
  std::unique_ptr<rc::TReaderThread> FReader;
};

}  // namespace oss
