// The remote-control channel over Boost.Beast.
//
// Each connection is one client object with its own I/O context and reader thread. Beast
// streams allow no concurrent calls, so the connect, the handshake, the reads and the close
// all run on the reader thread; the host's thread only posts to it and waits. Every wait is
// bounded: the connect and the handshake together by 10 s, the close by 5 s, after which
// the socket is dropped. There is no idle time-out and no ping.
#include "WsService.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <utility>

// ThreadSanitizer does not model fences; Asio's handler queue is guarded by a mutex, which
// it does see, so the fences are left out of such builds.
#if defined(__SANITIZE_THREAD__)
#define BOOST_ASIO_DISABLE_FENCED_BLOCK
#endif
// Asio's scheduler trips GCC's null-dereference analysis after inlining (a false report).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include "DebugOutput.h"
#include "Text.h"
#include "Thread.h"
#include "uDll.h"

namespace oss {

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::chrono::seconds kOpenTimeout{10};
constexpr std::chrono::seconds kCloseTimeout{5};
// The close codes RFC 6455 (7.1.5) gives an end without a close frame from the peer, and a
// close frame without a code.
constexpr int32_t kAbnormalClosure = 1006;
constexpr int32_t kNoStatusReceived = 1005;

// Four decimal numbers from 0 to 255 joined by ".", blanks around allowed.
std::optional<net::ip::address_v4> ParseIpv4(std::string_view AText) {
  const std::string_view text = platform::TrimControls(AText);
  net::ip::address_v4::bytes_type bytes{};
  size_t part = 0;
  unsigned value = 0;
  size_t digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || part == bytes.size()) return std::nullopt;
      bytes[part++] = static_cast<unsigned char>(value);
      value = 0;
      digits = 0;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 255) return std::nullopt;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (part != bytes.size()) return std::nullopt;
  return net::ip::address_v4(bytes);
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

}  // namespace

// One connection, from its connect to its end. Its I/O state is touched on the reader
// thread only; the host's thread reads the open flag and waits.
class TRcService::TWsClient {
 public:
  TWsClient() = default;
  // Closes as Close does; the reader has ended when the members go.
  ~TWsClient() { Close(); }
  TWsClient(const TWsClient&) = delete;
  TWsClient& operator=(const TWsClient&) = delete;

  // Connects to `AEndpoint` and asks for `ATarget`; returns once the connection is open or
  // has failed. True when open.
  bool Open(const tcp::endpoint& AEndpoint, std::string AHostField, std::string ATarget) {
    FEndpoint = AEndpoint;
    FHostField = std::move(AHostField);
    FTarget = std::move(ATarget);
    std::future<bool> opened = FOpened.get_future();
    net::post(FIo, [this] { BeginOpen(); });
    FReader = std::make_unique<TReaderThread>([this] { Run(); });
    return opened.get();
  }

  // Ends the connection and waits for the reader. True when the connection was open.
  bool Close() noexcept {
    if (!FReader) return false;
    const bool wasOpen = FOpen.load();
    try {
      net::post(FIo, [this] { BeginClose(); });
    } catch (...) {
      // Without the close handshake: the reader stops at once and reports an abnormal end.
      FIo.stop();
    }
    FReader->WaitFor();
    return wasOpen;
  }

  bool IsOpen() const { return FOpen.load(); }

 private:
  enum class TPhase { Idle, Opening, Open, Closing, Ended };

  void Run() {
    try {
      FIo.run();
    } catch (...) {
      // A handler that raised ends the connection here.
    }
    ReportOpened(false);
    if (FOpen.exchange(false))
      platform::OutputDebugString("Disconnected: " + std::to_string(CloseCode()));
  }

  void BeginOpen() {
    FPhase = TPhase::Opening;
    ArmTimer(kOpenTimeout, TPhase::Opening);
    // Neither idle time-out nor pings; the bounds are this object's own timer.
    FWs.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    FWs.next_layer().async_connect(FEndpoint, [this](error_code AEc) { OnConnect(AEc); });
  }

  void OnConnect(error_code AEc) {
    if (AEc || FPhase != TPhase::Opening) return Fail();
    FWs.async_handshake(FHostField, FTarget, [this](error_code AEc2) { OnHandshake(AEc2); });
  }

  void OnHandshake(error_code AEc) {
    if (AEc || FPhase != TPhase::Opening) return Fail();
    FTimer.cancel();
    FPhase = TPhase::Open;
    FOpen.store(true);
    platform::OutputDebugString("Connected!");
    ReportOpened(true);
    Read();
  }

  void Fail() {
    FPhase = TPhase::Ended;
    FTimer.cancel();
    DropSocket();
    ReportOpened(false);
  }

  void Read() {
    FWs.async_read(FBuffer, [this](error_code AEc, size_t) { OnRead(AEc); });
  }

  void OnRead(error_code AEc) {
    if (!AEc) {
      // A text message is written whole; a binary one leaves no trace.
      if (FWs.got_text()) {
        const auto data = FBuffer.cdata();
        platform::OutputDebugString(
            std::string_view(static_cast<const char*>(data.data()), data.size()));
      }
      FBuffer.consume(FBuffer.size());
      Read();
      return;
    }
    if (AEc == websocket::error::closed) FCloseFrameReceived = true;
    // While closing, the close operation and its timer finish the connection.
    if (FPhase == TPhase::Open) {
      FPhase = TPhase::Ended;
      DropSocket();
    }
  }

  void BeginClose() {
    if (FPhase != TPhase::Open) return;
    FPhase = TPhase::Closing;
    ArmTimer(kCloseTimeout, TPhase::Closing);
    FWs.async_close(websocket::close_code::normal, [this](error_code AEc) { OnClose(AEc); });
  }

  void OnClose(error_code AEc) {
    // The close succeeds only once the peer's close frame has come.
    if (!AEc) FCloseFrameReceived = true;
    FPhase = TPhase::Ended;
    FTimer.cancel();
    DropSocket();
  }

  // Drops the connection when the timer runs out while still in `APhase`.
  void ArmTimer(std::chrono::seconds ALimit, TPhase APhase) {
    FTimer.expires_after(ALimit);
    FTimer.async_wait([this, APhase](error_code AEc) {
      if (!AEc && FPhase == APhase) DropSocket();
    });
  }

  // Closing the socket ends every operation still waiting on it.
  void DropSocket() {
    error_code ignored;
    FWs.next_layer().close(ignored);
  }

  void ReportOpened(bool AOpen) {
    if (FOpenedReported) return;
    FOpenedReported = true;
    FOpened.set_value(AOpen);
  }

  int32_t CloseCode() const {
    if (!FCloseFrameReceived) return kAbnormalClosure;
    const auto code = static_cast<int32_t>(FWs.reason().code);
    return code == static_cast<int32_t>(websocket::close_code::none) ? kNoStatusReceived : code;
  }

  net::io_context FIo{1};
  websocket::stream<tcp::socket> FWs{FIo};
  net::steady_timer FTimer{FIo};
  boost::beast::flat_buffer FBuffer;
  tcp::endpoint FEndpoint;
  std::string FHostField;
  std::string FTarget;

  // Reader-thread state.
  TPhase FPhase = TPhase::Idle;
  bool FCloseFrameReceived = false;
  bool FOpenedReported = false;

  std::promise<bool> FOpened;
  std::atomic<bool> FOpen{false};
  // Declared last: the reader has ended before any member it uses goes.
  std::unique_ptr<TReaderThread> FReader;
};

TRcService::TRcService(std::string AHost, int32_t APort) : FHost(std::move(AHost)), FPort(APort) {}

TRcService::~TRcService() { FClient.reset(); }

bool TRcService::IsTokenSendable(const std::string& AToken) {
  if (AToken.empty()) return false;
  for (char c : AToken) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F) return false;
  }
  return true;
}

std::string TRcService::GetHost() { return TOssConfig::RemoteControlIp(); }

bool TRcService::StartService(const std::string& Token) {
  if (Status()) return true;
  FToken = Token;
  // A connection that ended by itself is done with: its reader has ended or is ending.
  FClient.reset();
  try {
    // Blanks or line ends in the token would change the handshake's request line.
    if (!IsTokenSendable(Token)) return false;
    const std::optional<net::ip::address_v4> host = ParseIpv4(GetHost());
    if (!host || FPort < 1 || FPort > 65535) return false;
    const auto port = static_cast<unsigned short>(FPort);
    auto client = std::make_unique<TWsClient>();
    const bool open = client->Open(tcp::endpoint(*host, port),
                                   host->to_string() + ":" + std::to_string(port), "/rc/" + Token);
    if (open) FClient = std::move(client);
    return open;
  } catch (const std::exception&) {
    return false;
  }
}

bool TRcService::StopService() {
  if (!FClient) return false;
  const bool wasOpen = FClient->Close();
  FClient.reset();
  return wasOpen;
}

bool TRcService::Status() const { return FClient && FClient->IsOpen(); }

}  // namespace oss
