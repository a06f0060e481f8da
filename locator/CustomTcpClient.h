// A TCP client that opens its connection within a time limit: the probe that tells whether a
// box accepts connections on a port. Nothing is ever sent or received.
#pragma once

#include <cstdint>
#include <string>

namespace oss {

enum class TBlockMode { Blocking, NonBlocking };

class TCustomTcpClient {
 public:
  TCustomTcpClient() = default;
  ~TCustomTcpClient();
  TCustomTcpClient(const TCustomTcpClient&) = delete;
  TCustomTcpClient& operator=(const TCustomTcpClient&) = delete;

  // Connects to RemoteHost:RemotePort, waiting at most `Timeout` milliseconds for a connect
  // that does not complete at once; true when the connection is open.
  bool ConnectWithTimeout(int32_t Timeout);
  bool IsConnected() const { return FIsConnected; }

  // Makes the socket when there is none; in non-blocking mode (BlockMode, or a switch that
  // ConnectWithTimeout asked for) from the start.
  void Open();
  // Closes the socket; the client is no longer connected.
  void Close();
  // Starts the connect (making the socket first when needed); true only when the connection
  // opened at once. A non-blocking connect in progress gives false.
  bool Connect();
  // Whether Connect itself saw the connection open.
  bool Connected() const { return FConnected; }
  bool Active() const { return FSocket >= 0; }

  TBlockMode BlockMode = TBlockMode::Blocking;
  std::string RemoteHost;
  std::string RemotePort;

 private:
  void DoCreateHandle();
  bool SetSocketBlocking(bool ABlocking);
  bool WaitForConnect(int32_t Timeout);

  int FSocket = -1;
  bool FConnected = false;
  bool FIsConnected = false;
  bool FNonBlockingModeRequested = false;
  bool FNonBlockingModeSuccess = false;
};

}  // namespace oss
