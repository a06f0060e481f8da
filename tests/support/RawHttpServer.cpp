#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace oss::test {

namespace {

bool SendAll(int AFd, const std::string& AData) {
  size_t done = 0;
  while (done < AData.size()) {
    const ssize_t n = ::send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The value of header `AName` in `AHead`, or empty text.
std::string HeaderValue(const std::string& AHead, const std::string& AName) {
  size_t start = 0;
  while (start < AHead.size()) {
    size_t end = AHead.find("\r\n", start);
    if (end == std::string::npos) end = AHead.size();
    const std::string line = AHead.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == AName.size() && strncasecmp(line.c_str(), AName.c_str(), colon) == 0) {
      const size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
    start = end + 2;
  }
  return {};
}

}  // namespace

TRawHttpServer::TRawHttpServer(const std::string& AIp, uint16_t APort, THandler AHandler)
    : FBase("http://" + AIp + ":" + std::to_string(APort) + "/"), FHandler(std::move(AHandler)) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  inet_pton(AF_INET, AIp.c_str(), &addr.sin_addr);
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(FListen, 64) != 0) {
    if (FListen >= 0) ::close(FListen);
    throw std::runtime_error("raw HTTP server: cannot listen on " + FBase);
  }
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TRawHttpServer::~TRawHttpServer() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
    for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(FListen, SHUT_RDWR);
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
      FSeen.push_back(seen);
    }
    const TReply reply = FHandler(seen);
    if (reply.CloseInsteadOfAnswer) break;
    if (reply.Delay.count() > 0) std::this_thread::sleep_for(reply.Delay);
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " X\r\n";
    out += "Content-Type: application/json\r\n";
    if (reply.Chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // Chunks of 1 MiB at most, so a large body goes out in pieces.
      for (size_t at = 0; at < reply.Body.size(); at += size_t(1) << 20) {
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
  std::lock_guard<std::mutex> lock(FLock);
  FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), AFd), FOpen.end());
  ::shutdown(AFd, SHUT_RDWR);
  ::close(AFd);
}

}  // namespace oss::test
