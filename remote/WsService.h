// The remote-control channel: a plain WebSocket connection to port `APort` of the
// remote-control host, on the path "/rc/" + a token from the box. The library sends nothing
// on it and acts on nothing that arrives; it writes the connection's opening ("Connected!"),
// its end ("Disconnected: " + close code), every text message up to 1 MiB, and why a start
// opened nothing, to the debug output.
//
// The host calls StartService and StopService from one thread at a time; the connection is
// read on a thread of its own, which runs every operation on the stream and writes the
// connection's lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace oss {

class TRcService {
 public:
  // `AHost` is kept for the record (the service gives the box's IP); the connection goes to
  // the remote-control host of `GetHost`. Nothing connects yet.
  TRcService(std::string AHost, int32_t APort);
  // Closes an open connection as StopService does and waits for its reader to end.
  ~TRcService();
  TRcService(const TRcService&) = delete;
  TRcService& operator=(const TRcService&) = delete;

  // Opens the connection with `Token` unless one is open (then nothing changes). Blocks for
  // at most 10 s while it connects and shakes hands. True when a connection is open on
  // return. An empty token, a token with blanks or control characters, or a remote-control
  // host that is not IPv4 text gives false without any connection attempt. Every false is
  // explained by one ReportNotOpened line. A connection whose peer has closed is dropped
  // at once and a new one made.
  bool StartService(const std::string& Token);
  // Closes an open connection with code 1000, waiting at most 5 s for the peer's answer
  // before dropping it. True when a connection was open at the call; it is closed on return.
  // After the peer's close frame the connection is no longer open: it is dropped at once.
  bool StopService();
  // Whether a connection is open: false from the moment its end is written to the debug
  // output (the peer's close frame, a network failure, a stop).
  bool Status() const;

  // Writes "Remote control: cannot open ws://HOST:PORT/rc/...: " + `AReason` to the debug
  // output, HOST being the remote-control host; the token stays out of the line.
  void ReportNotOpened(const std::string& AReason) const;

  // The remote-control host's address, read from the settings on every call.
  static std::string GetHost();
  const std::string& Host() const { return FHost; }
  int32_t Port() const { return FPort; }
  // The token of the last start that found no open connection.
  const std::string& Token() const { return FToken; }

  // Whether `AToken` can stand in the handshake's request line as it is: no blanks and no
  // control characters, and not empty.
  static bool IsTokenSendable(const std::string& AToken);

 private:
  class TWsClient;

  std::unique_ptr<TWsClient> FClient;  // the connection last opened, until the next start
  std::string FHost;
  int32_t FPort;
  std::string FToken;
};

}  // namespace oss
