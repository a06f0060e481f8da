/*
 * Wraps one IPv4 datagram socket, owned from constructor to destructor. A listener calls Bind
 * first, then waits in Select and takes a datagram with RecvFrom, which blocks when none is
 * waiting. A failed system call raises TUdpError with the errno text, but an interrupted wait
 * counts as nothing ready.
 */
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oss::platform {

namespace {
std::string ErrorText(const char* AWhat, int AErr) {
  return std::string(AWhat) + ": " + std::strerror(AErr);
}
}  // namespace

TUDPClient::TUDPClient() {
  FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) throw TUdpError(ErrorText("UDP socket", errno));
}

TUDPClient::~TUDPClient() {
  if (FSocket >= 0) close(FSocket);
}

void TUDPClient::Bind(const std::string& AAddr, uint16_t APort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  if (inet_pton(AF_INET, AAddr.c_str(), &addr.sin_addr) != 1)
    throw TUdpError("UDP bind: not an IPv4 address: " + AAddr);
  if (bind(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    throw TUdpError(ErrorText(("UDP bind " + AAddr + ":" + std::to_string(APort)).c_str(), errno));
}

bool TUDPClient::Select(bool* AReadReady, bool* AWriteReady, bool* AExceptReady,
                        int32_t ATimeoutMs) {
  pollfd pfd{};
  pfd.fd = FSocket;
  if (AReadReady) pfd.events |= POLLIN;
  if (AWriteReady) pfd.events |= POLLOUT;
  if (AExceptReady) pfd.events |= POLLPRI;
  // poll takes a negative time as no limit; here it becomes 0, a check that returns at once.
  const int rc = poll(&pfd, 1, ATimeoutMs < 0 ? 0 : ATimeoutMs);
  if (rc < 0 && errno != EINTR) throw TUdpError(ErrorText("UDP select", errno));
  const short got = rc > 0 ? pfd.revents : 0;
  if (AReadReady) *AReadReady = (got & POLLIN) != 0;
  if (AWriteReady) *AWriteReady = (got & POLLOUT) != 0;
  // poll reports POLLERR unasked, so a pending socket error makes the result true even when
  // AExceptReady is null.
  if (AExceptReady) *AExceptReady = (got & (POLLPRI | POLLERR)) != 0;
  return (got & (POLLIN | POLLOUT | POLLPRI | POLLERR)) != 0;
}

int32_t TUDPClient::RecvFrom(void* ABuf, size_t ALen, sockaddr_in& AFrom) {
  socklen_t fromLen = sizeof AFrom;
  const ssize_t n = recvfrom(FSocket, ABuf, ALen, 0, reinterpret_cast<sockaddr*>(&AFrom), &fromLen);
  if (n < 0) throw TUdpError(ErrorText("UDP receive", errno));
  // Zero means an empty datagram, not an end of input.
  return static_cast<int32_t>(n);
}

std::string IPIntToStr(uint32_t AAddr) {
  return std::to_string((AAddr >> 24) & 255) + "." + std::to_string((AAddr >> 16) & 255) + "." +
         std::to_string((AAddr >> 8) & 255) + "." + std::to_string(AAddr & 255);
}

}  // namespace oss::platform
