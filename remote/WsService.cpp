// The remote-control channel: its settings, its checks before a connection, and the line
// that says why a start opened nothing. The connection itself is TWsClient (WsClient.cpp).
#include "WsService.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "DebugOutput.h"
#include "Text.h"
#include "WsClient.h"
#include "uDll.h"

namespace oss {

namespace {

namespace net = rc::net;
using rc::tcp;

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

}  // namespace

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

void TRcService::ReportNotOpened(const std::string& AReason) const {
  // The token is the box's short-lived key to the channel: it stays out of the line.
  platform::OutputDebugString("Remote control: cannot open ws://" + GetHost() + ":" +
                              std::to_string(FPort) + "/rc/...: " + AReason);
}

bool TRcService::StartService(const std::string& Token) {
  if (Status()) return true;
  FToken = Token;
  // A connection that ended by itself is done with: its reader has ended or is ending.
  FClient.reset();
  try {
    // Blanks or line ends in the token would change the handshake's request line.
    if (!IsTokenSendable(Token)) {
      ReportNotOpened(Token.empty() ? "the box gave no token"
                                    : "the box's token cannot stand in a request line");
      return false;
    }
    const std::optional<net::ip::address_v4> host = ParseIpv4(GetHost());
    if (!host) {
      ReportNotOpened("the remote-control host is not an IPv4 address");
      return false;
    }
    if (FPort < 1 || FPort > 65535) {
      ReportNotOpened("the port is out of range");
      return false;
    }
    const auto port = static_cast<unsigned short>(FPort);
    auto client = std::make_unique<TWsClient>();
    const bool open = client->Open(tcp::endpoint(*host, port),
                                   host->to_string() + ":" + std::to_string(port), "/rc/" + Token);
    if (open)
      FClient = std::move(client);
    else
      ReportNotOpened(client->FailReason());
    return open;
  } catch (const std::exception& e) {
    ReportNotOpened(e.what());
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
