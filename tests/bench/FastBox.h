// A box for the benchmarks that answers far faster than the simulated box, so that what a
// client itself costs per request shows: every request, whatever its method and path, gets
// the same envelope {"status":0,"msg":"OK","data":TEXT} on a kept-alive HTTP/1.1
// connection. A few threads each wait on an epoll set of their own with a listening socket
// of their own on the same port (the kernel spreads new connections over them); a connection
// stays with the thread that accepted it.
//   TFastBox box("127.0.0.5", 8091, "bench-org");   // serves until it goes
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace oss::bench {

class TFastBox {
 public:
  // Listens on `AIp`:`APort` with `AThreads` threads; raises std::runtime_error when it
  // cannot.
  TFastBox(const std::string& AIp, uint16_t APort, const std::string& AData, int AThreads = 4)
      : FAnswer(AnswerOf(AData)) {
    FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStop < 0) throw std::runtime_error("fast box: no eventfd");
    for (int i = 0; i < AThreads; ++i) FWorkers.push_back(std::make_unique<TWorker>(*this, AIp, APort));
    for (auto& w : FWorkers) w->Thread = std::thread([p = w.get()] { p->Run(); });
  }
  ~TFastBox() {
    const uint64_t one = 1;
    (void)!::write(FStop, &one, sizeof(one));
    for (auto& w : FWorkers)
      if (w->Thread.joinable()) w->Thread.join();
    FWorkers.clear();
    ::close(FStop);
  }
  TFastBox(const TFastBox&) = delete;
  TFastBox& operator=(const TFastBox&) = delete;

 private:
  static std::string AnswerOf(const std::string& AData) {
    const std::string body = "{\"status\":0,\"msg\":\"OK\",\"data\":\"" + AData + "\"}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // What one connection has read and not yet answered, and answers not yet written.
  struct TConn {
    std::string In;
    std::string Out;
  };

  struct TWorker {
    TWorker(TFastBox& ABox, const std::string& AIp, uint16_t APort) : Box(ABox) {
      Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int yes = 1;
      setsockopt(Listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      setsockopt(Listen, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(APort);
      if (inet_pton(AF_INET, AIp.c_str(), &address.sin_addr) != 1 ||
          ::bind(Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          ::listen(Listen, SOMAXCONN) != 0) {
        ::close(Listen);
        throw std::runtime_error("fast box: cannot listen on " + AIp + ":" + std::to_string(APort));
      }
      Poll = epoll_create1(EPOLL_CLOEXEC);
      Watch(Listen, EPOLLIN);
      Watch(Box.FStop, EPOLLIN);
    }
    ~TWorker() {
      for (auto& [fd, conn] : Conns) ::close(fd);
      ::close(Poll);
      ::close(Listen);
    }

    void Watch(int AFd, uint32_t AEvents) {
      epoll_event e{};
      e.events = AEvents;
      e.data.fd = AFd;
      epoll_ctl(Poll, EPOLL_CTL_ADD, AFd, &e);
    }

    void Run() {
      epoll_event events[64];
      for (;;) {
        const int n = epoll_wait(Poll, events, 64, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        for (int i = 0; i < n; ++i) {
          const int fd = events[i].data.fd;
          if (fd == Box.FStop) return;
          if (fd == Listen)
            Accept();
          else
            Serve(fd, events[i].events);
        }
      }
    }

    void Accept() {
      for (;;) {
        const int fd = accept4(Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        Conns[fd];
        Watch(fd, EPOLLIN | EPOLLRDHUP);
      }
    }

    void Close(int AFd) {
      epoll_ctl(Poll, EPOLL_CTL_DEL, AFd, nullptr);
      ::close(AFd);
      Conns.erase(AFd);
    }

    void Serve(int AFd, uint32_t AEvents) {
      TConn& conn = Conns[AFd];
      if (AEvents & EPOLLIN) {
        char buffer[16384];
        for (;;) {
          const ssize_t got = ::read(AFd, buffer, sizeof(buffer));
          if (got > 0) {
            conn.In.append(buffer, static_cast<size_t>(got));
            continue;
          }
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) return Close(AFd);
          if (errno == EAGAIN) break;
        }
        // One answer for each whole request read: its head, then the body it announces.
        for (;;) {
          const size_t end = conn.In.find("\r\n\r\n");
          if (end == std::string::npos) break;
          const size_t total = end + 4 + ContentLength(std::string_view(conn.In).substr(0, end));
          if (conn.In.size() < total) break;
          conn.In.erase(0, total);
          conn.Out += Box.FAnswer;
        }
      }
      while (!conn.Out.empty()) {
        const ssize_t put = ::send(AFd, conn.Out.data(), conn.Out.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) break;
        if (put < 0) return Close(AFd);
        conn.Out.erase(0, static_cast<size_t>(put));
      }
      epoll_event e{};
      e.events = EPOLLIN | EPOLLRDHUP | (conn.Out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
      e.data.fd = AFd;
      epoll_ctl(Poll, EPOLL_CTL_MOD, AFd, &e);
      if ((AEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && conn.Out.empty()) Close(AFd);
    }

    // The value of the head's Content-Length line, letter case ignored; 0 without one.
    static size_t ContentLength(std::string_view AHead) {
      for (size_t at = AHead.find("\r\n"); at != std::string_view::npos;
           at = AHead.find("\r\n", at + 2)) {
        const std::string_view line = AHead.substr(at + 2, AHead.find("\r\n", at + 2) - at - 2);
        if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0)
          return std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
      }
      return 0;
    }

    TFastBox& Box;
    int Listen = -1;
    int Poll = -1;
    std::unordered_map<int, TConn> Conns;
    std::thread Thread;
  };

  const std::string FAnswer;
  int FStop = -1;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
};

}  // namespace oss::bench
