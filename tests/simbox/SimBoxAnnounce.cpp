/*
 * Sends announcement datagrams from a socket bound to the box's address, singly on the caller's
 * thread or repeatedly on a flood thread. Both ways go through `Send`, which builds the fixed
 * destination anew. The flood thread and its stopper share only `FStop`, guarded by `FLock` and
 * signalled through `FWake`.
 */
#include "SimBoxAnnounce.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace oss::test {

namespace {

constexpr uint16_t kDiscoverPort = 7777;
constexpr const char* kListenerIp = "127.0.0.1";

sockaddr_in AddressOf(const std::string& AIp, uint16_t APort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  if (inet_pton(AF_INET, AIp.c_str(), &addr.sin_addr) != 1)
    throw std::invalid_argument("not an IPv4 address: " + AIp);
  return addr;
}

}  // namespace

TSimAnnouncer::TSimAnnouncer(std::string AIp) : FIp(std::move(AIp)) {
  // Parsed before the socket is opened, so a bad address throws with no descriptor to close.
  const sockaddr_in local = AddressOf(FIp, 0);
  FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) throw std::runtime_error("announcer socket: " + std::string(strerror(errno)));
  if (bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // `close` may overwrite errno, and no destructor runs after a throwing constructor.
    const int err = errno;
    close(FSocket);
    throw std::runtime_error("announcer bind " + FIp + ": " + strerror(err));
  }
}

TSimAnnouncer::~TSimAnnouncer() {
  // The flood thread sends on `FSocket`, so it must be joined before the close.
  StopFlood();
  close(FSocket);
}

void TSimAnnouncer::Send(std::string_view APayload) {
  const sockaddr_in to = AddressOf(kListenerIp, kDiscoverPort);
  // Nobody listening is no error for the sender: datagrams are fire and forget.
  sendto(FSocket, APayload.data(), APayload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
         sizeof to);
}

std::string TSimAnnouncer::BoxPayload(const std::string& ANickName) {
  return nlohmann::json{{"appName", "corvel"}, {"nickName", ANickName}}.dump();
}

void TSimAnnouncer::SendBox(const std::string& ANickName) { Send(BoxPayload(ANickName)); }

void TSimAnnouncer::StartFlood(std::string APayload, std::chrono::milliseconds AInterval) {
  // Assigning to a joinable std::thread terminates the program, so an earlier flood ends first.
  StopFlood();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = false;
  }
  FFlood = std::thread([this, payload = std::move(APayload), AInterval] {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
      // Sending happens unlocked; a stop set meanwhile is seen by the wait's predicate.
      lock.unlock();
      Send(payload);
      lock.lock();
      FWake.wait_for(lock, AInterval, [this] { return FStop; });
    }
  });
}

void TSimAnnouncer::StopFlood() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FFlood.joinable()) FFlood.join();
}

}  // namespace oss::test
