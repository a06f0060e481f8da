// One remote-control connection: its opening, its reads and its ends.
#include "WsClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "DebugOutput.h"

namespace oss {

using namespace rc;

namespace {

namespace http = boost::beast::http;

// The close codes RFC 6455 (7.1.5) gives an end without a close frame from the peer, and a
// close frame without a code.
constexpr int32_t kAbnormalClosure = 1006;
constexpr int32_t kNoStatusReceived = 1005;
// What is read at a time of a message that is dropped as it comes.
constexpr size_t kDropChunk = 64 * 1024;

std::string Seconds(std::chrono::seconds ALimit) { return std::to_string(ALimit.count()) + " s"; }

// Why a connect failed.
std::string ConnectFailure(error_code AEc) {
  if (AEc == net::error::connection_refused) return "connection refused";
  if (AEc == net::error::host_unreachable) return "host unreachable";
  if (AEc == net::error::network_unreachable) return "network unreachable";
  return AEc.message();
}

// Why a handshake failed, with the answer that came.
std::string HandshakeFailure(error_code AEc, const websocket::response_type& AResponse) {
  if (AEc == websocket::error::upgrade_declined)
    return "handshake refused (HTTP " + std::to_string(AResponse.result_int()) + ")";
  if (AEc == websocket::condition::handshake_failed) return "handshake refused: " + AEc.message();
  if (AEc == http::error::end_of_stream || AEc == net::error::eof ||
      AEc == net::error::connection_reset)
    return "the connection ended during the handshake";
  return AEc.message();
}

// RFC 6455 (4.1): the client fails a connection whose handshake answer chooses a
// sub-protocol or an extension that it did not ask for; this client asks for none, so any
// such header field fails it. Empty text when the answer has none.
std::string UnaskedChoice(const websocket::response_type& AResponse) {
  const struct {
    http::field Field;
    const char* What;
  } choices[] = {{http::field::sec_websocket_protocol, "the sub-protocol"},
                 {http::field::sec_websocket_extensions, "the extension"}};
  for (const auto& choice : choices) {
    const auto found = AResponse.find(choice.Field);
    if (found != AResponse.end())
      return std::string("handshake refused: the peer chose ") + choice.What + " \"" +
             std::string(found->value()) + "\", which was not asked for";
  }
  return {};
}

}  // namespace

TRcService::TWsClient::TWsClient() {
  FWs.next_layer().OnTeardown = [this] { OnTeardown(); };
  FWs.control_callback(
      [this](websocket::frame_type AKind, boost::beast::string_view) { OnControl(AKind); });
  // The limit is this object's own (see Read); the stream's is off.
  FWs.read_message_max(0);
  // Neither idle time-out nor pings; the bounds are this object's own timer.
  FWs.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
}

TRcService::TWsClient::~TWsClient() { Close(); }

bool TRcService::TWsClient::Open(const tcp::endpoint& AEndpoint, std::string AHostField,
                                 std::string ATarget) {
  FEndpoint = AEndpoint;
  FHostField = std::move(AHostField);
  FTarget = std::move(ATarget);
  std::future<bool> opened = FOpened.get_future();
  net::post(FIo, [this] { BeginOpen(); });
  FReader = std::make_unique<TReaderThread>([this] { Run(); });
  return opened.get();
}

bool TRcService::TWsClient::Close() noexcept {
  if (!FReader) return false;
  const bool wasOpen = FOpen.load();
  try {
    net::post(FIo, [this] {
      // After the peer's close frame nothing is left to say: the socket goes at once.
      if (FPhase == TPhase::Ending)
        DropSocket();
      else if (FPhase == TPhase::Open)
        BeginClose(websocket::close_code::normal);
    });
  } catch (...) {
    // Without the close handshake: the reader stops at once and reports an abnormal end.
    FIo.stop();
  }
  FReader->WaitFor();
  return wasOpen;
}

void TRcService::TWsClient::Run() {
  try {
    FIo.run();
  } catch (...) {
    // A handler that raised ends the connection here.
  }
  if (FFailReason.empty() && !FOpenedReported) FFailReason = "the connection failed";
  ReportOpened(false);
  ReportEnd();
}

// --- Opening ---

void TRcService::TWsClient::BeginOpen() {
  FPhase = TPhase::Opening;
  ArmTimer(kOpenTimeout);
  // Opened here, close-on-exec, so that no command the library runs inherits it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail(std::string("cannot make a socket: ") + std::strerror(errno));
  error_code ec;
  FWs.next_layer().assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return Fail("cannot make a socket: " + ec.message());
  }
  FWs.next_layer().async_connect(FEndpoint, [this](error_code AEc) { OnConnect(AEc); });
}

void TRcService::TWsClient::OnConnect(error_code AEc) {
  if (FOpenTimedOut) return Fail("no answer within " + Seconds(kOpenTimeout));
  if (AEc) return Fail(ConnectFailure(AEc));
  FWs.async_handshake(FResponse, FHostField, FTarget,
                      [this](error_code AEc2) { OnHandshake(AEc2); });
}

void TRcService::TWsClient::OnHandshake(error_code AEc) {
  if (FOpenTimedOut) return Fail("no handshake answer within " + Seconds(kOpenTimeout));
  if (AEc) return Fail(HandshakeFailure(AEc, FResponse));
  if (std::string unasked = UnaskedChoice(FResponse); !unasked.empty())
    return Fail(std::move(unasked));
  CancelTimer();
  FPhase = TPhase::Open;
  FOpen.store(true);
  platform::OutputDebugString("Connected!");
  ReportOpened(true);
  Read();
}

void TRcService::TWsClient::Fail(std::string AReason) {
  FPhase = TPhase::Ended;
  CancelTimer();
  DropSocket();
  FFailReason = std::move(AReason);
  ReportOpened(false);
}

// --- Reading ---

// A text message is gathered up to one byte past the limit; past it, and for binary
// messages, the data is counted and dropped as it comes.
void TRcService::TWsClient::Read() {
  const size_t room = FDropping ? kDropChunk : kMessageLimit + 1 - FBuffer.size();
  FWs.async_read_some(FBuffer, room,
                      [this](error_code AEc, size_t ABytes) { OnRead(AEc, ABytes); });
}

void TRcService::TWsClient::OnRead(error_code AEc, size_t ABytes) {
  if (AEc) {
    if (AEc == websocket::error::closed) FCloseFrameReceived = true;
    // While the host's close runs, the close operation and its timer finish the connection.
    if (FPhase == TPhase::Open || FPhase == TPhase::Ending) {
      FPhase = TPhase::Ended;
      CancelTimer();
      DropSocket();
    }
    return;
  }
  FMessageSize += ABytes;
  if (!FDropping && (!FWs.got_text() || FBuffer.size() > kMessageLimit)) {
    FDropping = true;
    if (FWs.got_text() && FPhase == TPhase::Open) {
      FOversize = true;
      // Read on to learn the message's size, for a bounded time.
      if (!FWs.is_message_done()) ArmTimer(kCloseTimeout);
    }
  }
  if (FDropping) FBuffer.consume(FBuffer.size());
  if (FWs.is_message_done()) return OnMessageDone();
  if (FPhase == TPhase::Open) Read();
}

void TRcService::TWsClient::OnMessageDone() {
  if (FOversize) {
    CancelTimer();
    ReportOversize();
    if (FPhase == TPhase::Open) BeginClose(websocket::close_code::too_big);
    return;
  }
  // A text message is written whole; a binary one leaves no trace.
  if (FWs.got_text()) {
    const auto data = FBuffer.cdata();
    platform::OutputDebugString(
        std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
  FBuffer.consume(FBuffer.size());
  FMessageSize = 0;
  FDropping = false;
  if (FPhase == TPhase::Open) Read();
}

// The peer's close frame ends the connection for the host at once; what is left is the TCP
// connection's end, which the timer bounds.
void TRcService::TWsClient::OnControl(websocket::frame_type AKind) {
  if (AKind != websocket::frame_type::close) return;
  FCloseFrameReceived = true;
  if (FPhase != TPhase::Open) return;
  FPhase = TPhase::Ending;
  ArmTimer(kCloseTimeout);
  ReportEnd();
}

// The stream waits for the peer's end of the TCP connection: after the host's close (its
// timer runs already), after the peer's close frame (likewise), or after a fault of the peer
// that the stream answered with a close of its own.
void TRcService::TWsClient::OnTeardown() {
  if (FPhase != TPhase::Open) return;
  FPhase = TPhase::Ending;
  ArmTimer(kCloseTimeout);
}

// --- Closing ---

void TRcService::TWsClient::BeginClose(websocket::close_code ACode) {
  FPhase = TPhase::Closing;
  ArmTimer(kCloseTimeout);
  FWs.async_close(ACode, [this](error_code AEc) { OnClose(AEc); });
}

void TRcService::TWsClient::OnClose(error_code AEc) {
  // The close succeeds once the peer's close frame has come; a peer that then keeps the TCP
  // connection open has still sent its code.
  if (!AEc || FWs.reason().code != websocket::close_code::none) FCloseFrameReceived = true;
  FPhase = TPhase::Ended;
  CancelTimer();
  DropSocket();
}

void TRcService::TWsClient::ArmTimer(std::chrono::seconds ALimit) {
  const uint64_t arm = ++FTimerArm;
  FTimer.expires_after(ALimit);
  FTimer.async_wait([this, arm](error_code AEc) {
    if (!AEc && arm == FTimerArm) OnTimeout();
  });
}

void TRcService::TWsClient::CancelTimer() {
  ++FTimerArm;
  FTimer.cancel();
}

void TRcService::TWsClient::OnTimeout() {
  switch (FPhase) {
    case TPhase::Opening:
      FOpenTimedOut = true;
      DropSocket();
      break;
    case TPhase::Open:
      // The rest of an oversize message did not come in time.
      ReportOversize();
      BeginClose(websocket::close_code::too_big);
      break;
    case TPhase::Closing:
    case TPhase::Ending:
      DropSocket();
      break;
    case TPhase::Idle:
    case TPhase::Ended:
      break;
  }
}

// Closing the socket ends every operation still waiting on it.
void TRcService::TWsClient::DropSocket() {
  error_code ignored;
  FWs.next_layer().close(ignored);
}

// --- Reports ---

void TRcService::TWsClient::ReportOpened(bool AOpen) {
  if (FOpenedReported) return;
  FOpenedReported = true;
  FOpened.set_value(AOpen);
}

void TRcService::TWsClient::ReportOversize() {
  if (!FOversize || FOversizeReported) return;
  FOversizeReported = true;
  const bool whole = FWs.is_message_done();
  platform::OutputDebugString("Remote control: a text message of " +
                              std::string(whole ? "" : "more than ") +
                              std::to_string(FMessageSize) + " bytes passes the limit of " +
                              std::to_string(kMessageLimit) + " bytes; the channel closes");
}

// Once per connection that opened: the oversize message that ends it, if any, then its end.
void TRcService::TWsClient::ReportEnd() {
  ReportOversize();
  if (FOpen.exchange(false))
    platform::OutputDebugString("Disconnected: " + std::to_string(CloseCode()));
}

int32_t TRcService::TWsClient::CloseCode() const {
  if (!FCloseFrameReceived) return kAbnormalClosure;
  const auto code = static_cast<int32_t>(FWs.reason().code);
  return code == static_cast<int32_t>(websocket::close_code::none) ? kNoStatusReceived : code;
}

}  // namespace oss
