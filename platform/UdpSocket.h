// A UDP socket for the discovery listener: bind to an address text and port, wait for a
// datagram with a time limit, and take one datagram with its sender. Failures raise
// `TUdpError`. No address-reuse options are set: binding a port that another socket holds
// fails, so two listeners never share one port unnoticed.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace oss::platform {

class TUdpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TUDPClient {
 public:
  // Makes the socket (raises when the system gives none).
  TUDPClient();
  ~TUDPClient();
  TUDPClient(const TUDPClient&) = delete;
  TUDPClient& operator=(const TUDPClient&) = delete;

  // Binds to `AAddr` (IPv4 dotted text) and `APort`; raises when the text is no address or
  // the port is taken.
  void Bind(const std::string& AAddr, uint16_t APort);
  // Waits at most `ATimeoutMs` for the socket to become ready. Each flag given is set to
  // whether that condition holds; the result tells whether any given condition holds.
  bool Select(bool* AReadReady, bool* AWriteReady, bool* AExceptReady, int32_t ATimeoutMs);
  // Takes one waiting datagram into `ABuf` (at most `ALen` bytes; the rest of a longer one is
  // dropped) and gives the byte count and the sender's address. Raises on failure.
  int32_t RecvFrom(void* ABuf, size_t ALen, sockaddr_in& AFrom);

 private:
  int FSocket = -1;
};

// Dotted decimal text of an IPv4 address given in host byte order.
std::string IPIntToStr(uint32_t AAddr);

}  // namespace oss::platform
