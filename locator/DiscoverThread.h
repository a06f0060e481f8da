// Listens for the box's UDP announcements on port 7777 for a few seconds and hands the boxes
// it heard (sender address -> display name) to a callback, on the discovery thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "OssIntf.h"
#include "Thread.h"
#include "UdpSocket.h"

namespace oss {

// The port the box's announcements go to.
inline constexpr uint16_t kDiscoverPort = 7777;

// Whether a datagram's payload is a box's announcement (a JSON object whose "appName" is
// exactly "corvel", blanks and control characters around it allowed); `ANickName` is then its
// "nickName", empty text when it has none.
bool ReadAnnouncement(std::string_view APayload, std::string& ANickName);

class TDiscoverThread final : public platform::TThread {
 public:
  // Binds 0.0.0.0:7777 on the calling thread (raises when that fails; no thread runs then),
  // then starts listening at once.
  explicit TDiscoverThread(TDiscoverNotifyProc AProc);
  // Waits for the thread when the owner has not done so, then frees the socket.
  ~TDiscoverThread() override;

 protected:
  // Up to 55 listening cycles, then a debug line of what was heard (the boxes, and how many
  // datagrams were none), then the callback once with a copy of the boxes.
  void Execute() override;

 private:
  // Reads datagrams while they keep coming, for about a second at most.
  void ReceiveBroadcasts();
  // Counts one datagram's payload from `ASender` when it is a box's announcement.
  void TakeAnnouncement(const std::string& ASender, std::string_view APayload);

  std::unique_ptr<platform::TUDPClient> FUDPRecvBroadcast;
  TDiscoverNotifyProc FProc;
  TServerDict FDict;  // only the discovery thread touches it and the count once the thread runs
  size_t FOtherDatagrams = 0;
};

}  // namespace oss
