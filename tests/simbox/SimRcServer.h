// A WebSocket peer that stands in for the remote-control host: it listens on port 8091 of a
// loopback address of its own (the box's API holds that port on the box's address), takes
// handshakes on "/rc/<token>" and answers other paths with 404. Served by Boost.Beast on one
// thread of its own; the test's calls are posted to it.
//
// What it gives a test:
// - a record of the TCP connections accepted, of each handshake request (target, headers)
//   and of the close codes the clients sent;
// - text and binary messages, a close with a chosen code and a dropped connection, on the
//   newest connection;
// - a greeting text sent on every new connection;
// - a mode in which connections never answer a client's close (they read nothing more);
// - misbehaviour on purpose: a close frame after which the TCP connection stays open, a text
//   message as one frame however long, handshakes refused, and extra header fields in the
//   handshake's answer (a sub-protocol or an extension that the client did not ask for).
//
// In a test:
//   TSimRcServer peer(LoopbackIp(1));
//   ... the library connects ...
//   ASSERT_TRUE(peer.WaitForOpened(1));
//   EXPECT_EQ(peer.Handshakes()[0].Target, "/rc/abc");
//   peer.SendText("h\xC3\xA9llo");
//   peer.Close(4001);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oss::test {

inline constexpr uint16_t kSimRcPort = 8091;

class TSimRcServer {
 public:
  // The request of one opening handshake, as it arrived.
  struct THandshake {
    std::string Target;
    std::vector<std::pair<std::string, std::string>> Headers;
    // The first value of header `AName` (letter case ignored), or empty text.
    std::string Header(const std::string& AName) const;
    bool HasHeader(const std::string& AName) const;
  };

  // Listens on `AIp`:`APort`; raises std::runtime_error when the port cannot be bound.
  explicit TSimRcServer(std::string AIp, uint16_t APort = kSimRcPort);
  // Drops every connection and waits for the server's thread.
  ~TSimRcServer();
  TSimRcServer(const TSimRcServer&) = delete;
  TSimRcServer& operator=(const TSimRcServer&) = delete;

  const std::string& Ip() const { return FIp; }

  // A text sent on every connection right after its handshake; empty: none.
  void SetGreeting(std::string AText);
  // Whether connections made from now on answer a client's close frame (the default). When
  // not, they read nothing after the handshake, so the client's close goes unanswered.
  void SetAnswerClose(bool AAnswer);
  // Whether handshakes from now on are refused with 403 (not by default).
  void SetRefuseHandshakes(bool ARefuse);
  // A header field that handshake answers from now on carry; an empty value removes it.
  void SetAnswerHeader(const std::string& AName, const std::string& AValue);

  // Sent on the newest connection, in the order of the calls.
  void SendText(std::string AText);
  // The text as a single frame, however long (SendText splits long messages into fragments).
  void SendTextFrame(std::string AText);
  // The first part of a text message whose end never comes; nothing else can be sent after.
  void SendTextStart(std::string AText);
  void SendBinary(std::string ABytes);
  // A close frame with `ACode`; 0 sends one without a code.
  void Close(uint16_t ACode);
  // `ABytes` (frames of the test's making) written straight to the socket; the connection
  // then sends nothing more, drops whatever comes and keeps its TCP connection open until the
  // client ends it (then it counts as ended) or the peer goes. For connections made while
  // SetAnswerClose(false) holds: a connection that reads would answer the client's close.
  void SendRawKeepingTcp(std::string ABytes);
  // A close frame with `ACode` sent so.
  void CloseKeepingTcp(uint16_t ACode);
  // Ends the newest connection without a close frame, as a network failure would.
  void Drop();

  // TCP connections accepted so far, handshake or not.
  size_t Accepted() const;
  std::vector<THandshake> Handshakes() const;
  // Connections whose handshake succeeded: so far, and those that have not ended.
  size_t Opened() const;
  size_t OpenConnections() const;
  // The codes of the close frames that clients sent, in order.
  std::vector<int> ClosesReceived() const;

  // Wait until the condition on the record holds, for at most `ATimeout`; whether it did.
  bool WaitForHandshakes(size_t ACount,
                         std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) const;
  // Until at least `ACount` handshakes have succeeded in all; the newest of them is then the
  // connection that the sending calls use.
  bool WaitForOpened(size_t ACount,
                     std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) const;
  // Until exactly `ACount` connections are open.
  bool WaitForOpen(size_t ACount,
                   std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) const;
  bool WaitForCloses(size_t ACount,
                     std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) const;

 private:
  struct TImpl;
  struct TConnection;
  struct TRecord {
    size_t Accepted = 0;
    std::vector<THandshake> Handshakes;
    size_t Opened = 0;
    size_t Open = 0;
    std::vector<int> Closes;
  };

  void Accept();
  bool WaitFor(const std::function<bool(const TRecord&)>& ACondition,
               std::chrono::milliseconds ATimeout) const;
  void Change(const std::function<void(TRecord&)>& AChange);

  std::string FIp;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  TRecord FRecord;
  std::string FGreeting;
  bool FAnswerClose = true;
  bool FRefuseHandshakes = false;
  std::vector<std::pair<std::string, std::string>> FAnswerHeaders;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace oss::test
