// A bare HTTP/1.1 server on a loopback address, for tests that need to see or steer the
// connections themselves: which connection each request came on, answers kept alive or not,
// a connection closed by the server just as the next request arrives, chunked answers.
// Each connection has a thread of its own; requests carry a Content-Length body or none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oss::test {

class TRawHttpServer {
 public:
  // One request as it arrived.
  struct TSeen {
    int Connection = 0;  // 1 for the first connection accepted, and so on
    int OnConnection = 0;  // 1 for a connection's first request, and so on
    std::string Method;
    std::string Target;
    std::string Head;  // the request's header lines as sent
    std::string Body;
  };
  // What the server does with a request.
  struct TReply {
    int Status = 200;
    std::string Body = "{}";
    std::chrono::milliseconds Delay{0};
    bool Chunked = false;             // no Content-Length: the body in chunks
    bool CloseAfter = false;          // answer, then close (without saying so)
    bool CloseInsteadOfAnswer = false;  // close the connection without a byte of answer
  };
  using THandler = std::function<TReply(const TSeen&)>;

  // Listens on `AIp`:`APort`; raises std::runtime_error when it cannot.
  TRawHttpServer(const std::string& AIp, uint16_t APort, THandler AHandler);
  ~TRawHttpServer();
  TRawHttpServer(const TRawHttpServer&) = delete;
  TRawHttpServer& operator=(const TRawHttpServer&) = delete;

  // "http://IP:PORT/" + `APath`.
  std::string Url(const std::string& APath) const;
  int Connections() const;
  std::vector<TSeen> Seen() const;

 private:
  void AcceptLoop();
  void Serve(int AFd, int AConnection);

  std::string FBase;
  THandler FHandler;
  int FListen = -1;
  mutable std::mutex FLock;
  bool FStopping = false;
  int FConnections = 0;
  std::vector<int> FOpen;
  std::vector<TSeen> FSeen;
  std::vector<std::thread> FThreads;
  std::thread FAcceptor;
};

}  // namespace oss::test
