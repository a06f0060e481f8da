/*
 * Accepts connections on one thread and serves each on a thread of its own, which reads a request
 * whole, records it, calls the handler and sends the reply it describes. FLock guards the record,
 * the connection count, the open sockets and the stopping flag. The destructor shuts the sockets
 * down to wake the blocked threads, then joins them.
 */
#include "RawHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "HttpWire.h"
#include "TestSupport.h"

namespace oss::test {

TRawHttpServer::TRawHttpServer(const std::string& AIp, uint16_t APort, THandler AHandler)
    : FBase("http://" + AIp + ":" + std::to_string(APort) + "/"), FHandler(std::move(AHandler)) {
  FListen = ListenTcp(AIp, APort);
  if (FListen < 0) throw std::runtime_error("raw HTTP server: cannot listen on " + FBase);
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TRawHttpServer::~TRawHttpServer() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
    for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(FListen, SHUT_RDWR);
  // The acceptor goes first, as it alone adds to FThreads; after that the list can be walked
  // without the lock. Holding FLock here could deadlock, since the threads take it to finish.
  FAcceptor.join();
  for (auto& t : FThreads) t.join();
  ::close(FListen);
}

std::string TRawHttpServer::Url(const std::string& APath) const { return FBase + APath; }

int TRawHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FConnections;
}

std::vector<TRawHttpServer::TSeen> TRawHttpServer::Seen() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSeen;
}

void TRawHttpServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(FLock);
    // A connection that arrives after the destructor walked FOpen would not be shut down, and the
    // join of its thread could hang; so it gets no thread.
    if (fd < 0 || FStopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    FOpen.push_back(fd);
    const int number = ++FConnections;
    FThreads.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

void TRawHttpServer::Serve(int AFd, int AConnection) {
  std::string buffer;
  const auto readMore = [&] {
    char chunk[65536];
    const ssize_t n = ::recv(AFd, chunk, sizeof(chunk), 0);
    if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
    return n > 0;
  };
  bool open = true;
  for (int index = 1; open; ++index) {
    size_t headEnd;
    while (open && (headEnd = buffer.find("\r\n\r\n")) == std::string::npos) open = readMore();
    if (!open) break;
    TSeen seen;
    seen.Connection = AConnection;
    seen.OnConnection = index;
    const size_t lineEnd = buffer.find("\r\n");
    const std::string line = buffer.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    seen.Method = line.substr(0, sp1);
    seen.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    seen.Head = buffer.substr(lineEnd + 2, headEnd - lineEnd - 2);
    const size_t length =
        std::strtoull(HeaderValue(seen.Head, "Content-Length").c_str(), nullptr, 10);
    buffer.erase(0, headEnd + 4);
    while (open && buffer.size() < length) open = readMore();
    if (!open) break;
    seen.Body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Recorded before the handler runs, so by the time a client has its answer, Seen() includes
      // the request.
      FSeen.push_back(seen);
    }
    // Called without FLock and possibly on several connection threads at once, so the handler must
    // guard what it shares.
    const TReply reply = FHandler(seen);
    if (reply.CloseInsteadOfAnswer) break;
    if (reply.Delay.count() > 0) std::this_thread::sleep_for(reply.Delay);
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " X\r\n";
    out += "Content-Type: application/json\r\n";
    if (reply.Chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // Chunks of 1 MiB at most, so a large body goes out in pieces.
      for (size_t at = 0; at < reply.Body.size(); at += size_t(1) << 20) {
        // A body of 2.5 MiB goes out as chunks of 1, 1 and 0.5 MiB, the first announced as
        // "100000" in hex.
        const size_t n = std::min(reply.Body.size() - at, size_t(1) << 20);
        char size[32];
        snprintf(size, sizeof(size), "%zx\r\n", n);
        out += size;
        out.append(reply.Body, at, n);
        out += "\r\n";
      }
      out += "0\r\n\r\n";
    } else {
      out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n\r\n" + reply.Body;
    }
    open = SendAll(AFd, out) && !reply.CloseAfter;
  }
  // Held until after the close below; otherwise the destructor could shut down a descriptor number
  // already closed or reused.
  std::lock_guard<std::mutex> lock(FLock);
  FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), AFd), FOpen.end());
  ::shutdown(AFd, SHUT_RDWR);
  ::close(AFd);
}

}  // namespace oss::test
