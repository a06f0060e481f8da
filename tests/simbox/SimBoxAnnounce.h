// The simulated box's discovery announcements: UDP datagrams sent from the box's own loopback
// address to 127.0.0.1:7777, with whatever payload a test chooses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace oss::test {

class TSimAnnouncer {
 public:
  // A UDP socket bound to `AIp` (any free port), so that datagrams carry that sender address.
  explicit TSimAnnouncer(std::string AIp);
  ~TSimAnnouncer();
  TSimAnnouncer(const TSimAnnouncer&) = delete;
  TSimAnnouncer& operator=(const TSimAnnouncer&) = delete;

  const std::string& Ip() const { return FIp; }

  // Sends one datagram with `APayload` as it stands.
  void Send(std::string_view APayload);
  // Sends the box's own announcement: {"appName":"corvel","nickName":ANickName}.
  void SendBox(const std::string& ANickName);
  // The payload of the box's own announcement.
  static std::string BoxPayload(const std::string& ANickName);

  // Sends `APayload` every `AInterval` on a thread of its own until `StopFlood` (or the end of
  // the object).
  void StartFlood(std::string APayload, std::chrono::milliseconds AInterval);
  void StopFlood();

 private:
  std::string FIp;
  int FSocket = -1;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FFlood;
};

}  // namespace oss::test
