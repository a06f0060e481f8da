/*
 * Opens an IPv4 TCP connection while bounding the wait for a connect that is still in progress.
 * ConnectWithTimeout drives the work: Connect makes the socket through Open when there is none and
 * starts the connect, then WaitForConnect polls for the outcome. FConnected records only a connect
 * that succeeded at once, while FIsConnected holds the result of the whole attempt. BlockMode
 * takes effect when the socket is made, so it must be set before that, and the host and port
 * before connecting.
 */
#include "CustomTcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

namespace oss {

namespace {

// The IPv4 address of a host text: dotted text as the socket layer reads it, else a name.
bool ResolveHost(const std::string& AHost, in_addr& AAddr) {
  if (inet_aton(AHost.c_str(), &AAddr) != 0) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The AF_INET hint is what makes the cast to sockaddr_in below valid; the address is copied out
  // before the list is freed.
  if (getaddrinfo(AHost.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  AAddr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool ParsePort(const std::string& AText, uint16_t& APort) {
  unsigned value = 0;
  const char* end = AText.data() + AText.size();
  const auto [rest, error] = std::from_chars(AText.data(), end, value);
  // The whole text must be digits: "80a" leaves a rest and is refused, as is empty text. Without
  // the upper limit, 65616 would be cut to port 80.
  if (error != std::errc() || rest != end || value > 65535) return false;
  APort = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

TCustomTcpClient::~TCustomTcpClient() { Close(); }

bool TCustomTcpClient::ConnectWithTimeout(int32_t Timeout) {
  bool result = false;
  if (FConnected || FIsConnected) {
    result = true;
  } else if (BlockMode == TBlockMode::NonBlocking) {
    result = Connect() || WaitForConnect(Timeout);
  } else {
    // Must be set before Connect, since DoCreateHandle reads it while Open makes the socket, and
    // Open then clears it.
    FNonBlockingModeRequested = true;
    FNonBlockingModeSuccess = false;
    // The new socket is switched to non-blocking as it is made (Open, DoCreateHandle), so the
    // connect below only starts and the wait bounds it.
    if (Connect())
      result = true;
    else if (!FNonBlockingModeSuccess)
      result = false;
    else
      result = WaitForConnect(Timeout);
    // The caller asked for a blocking socket, so if that mode cannot be restored even an open
    // connection is closed and reported as failed.
    if (FNonBlockingModeSuccess && !SetSocketBlocking(true)) {
      Close();
      result = false;
    }
  }
  FIsConnected = result;
  return result;
}

void TCustomTcpClient::Open() {
  if (FSocket < 0) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (FSocket >= 0) DoCreateHandle();
  }
  FNonBlockingModeRequested = false;
}

void TCustomTcpClient::Close() {
  FIsConnected = false;
  FConnected = false;
  if (FSocket >= 0) {
    ::close(FSocket);
    FSocket = -1;
  }
}

bool TCustomTcpClient::Connect() {
  if (FConnected) return true;
  if (FSocket < 0) Open();
  if (FSocket < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  uint16_t port = 0;
  if (!ParsePort(RemotePort, port) || !ResolveHost(RemoteHost, addr.sin_addr)) return false;
  addr.sin_port = htons(port);
  FConnected = ::connect(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  return FConnected;
}

void TCustomTcpClient::DoCreateHandle() {
  if (BlockMode == TBlockMode::NonBlocking) SetSocketBlocking(false);
  if (FNonBlockingModeRequested) FNonBlockingModeSuccess = SetSocketBlocking(false);
}

bool TCustomTcpClient::SetSocketBlocking(bool ABlocking) {
  const int flags = ::fcntl(FSocket, F_GETFL);
  if (flags < 0) return false;
  const int wanted = ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(FSocket, F_SETFL, wanted) == 0;
}

bool TCustomTcpClient::WaitForConnect(int32_t Timeout) {
  if (FSocket < 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(Timeout < 0 ? 0 : Timeout);
  pollfd entry{FSocket, POLLOUT, 0};
  int ready = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is worked out anew after each EINTR: with a 100 ms limit and a signal after 30
    // ms, the next poll waits about 70 ms. A negative value would make poll wait without end,
    // hence the 0.
    ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready <= 0) return false;
  if ((entry.revents & POLLOUT) == 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
    return false;
  // Linux reports a refused connect as writable too: the socket's error tells them apart.
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace oss
