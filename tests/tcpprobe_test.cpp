// The TCP probe client: an open port, a refused one and one that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "CustomTcpClient.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using TClock = std::chrono::steady_clock;

// Only fills in the target; the connection is attempted by ConnectWithTimeout, which the returned
// reference lets the caller chain. The client takes its port as text.
TCustomTcpClient& Aim(TCustomTcpClient& AClient, const std::string& AIp, uint16_t APort,
                      TBlockMode AMode = TBlockMode::Blocking) {
  AClient.BlockMode = AMode;
  AClient.RemoteHost = AIp;
  AClient.RemotePort = std::to_string(APort);
  return AClient;
}

// Each outcome has its own loopback address, so all three can use port 8091 at once. Nothing
// listens on the refused one. Both block modes must give the same answer.
TEST(TcpProbeTest, OutcomeByAddress) {
  const std::string open = LoopbackIp(0);
  const std::string refused = LoopbackIp(1);
  const std::string silent = LoopbackIp(2);
  TTcpListener listener(open, 8091);
  TBlackhole hole(silent, 8091);
  const struct {
    const char* Name;
    std::string Ip;
    TBlockMode Mode;
    bool Connected;
  } cases[] = {
      {"open", open, TBlockMode::Blocking, true},
      {"refused", refused, TBlockMode::Blocking, false},
      {"no answer", silent, TBlockMode::Blocking, false},
      {"open, non-blocking", open, TBlockMode::NonBlocking, true},
      {"refused, non-blocking", refused, TBlockMode::NonBlocking, false},
      {"no answer, non-blocking", silent, TBlockMode::NonBlocking, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new client for each case, because one that is already connected answers true without
    // trying the new address.
    TCustomTcpClient client;
    const auto start = TClock::now();
    EXPECT_EQ(Aim(client, c.Ip, 8091, c.Mode).ConnectWithTimeout(100), c.Connected);
    // The limit bounds the wait for an address that does not answer.
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(client.IsConnected(), c.Connected);
  }
}

TEST(TcpProbeTest, ConnectedClientAnswersAtOnce) {
  const std::string ip = LoopbackIp(0);
  // Held by pointer so that the port can be closed in the middle of the test.
  auto listener = std::make_unique<TTcpListener>(ip, 8091);
  TCustomTcpClient client;
  ASSERT_TRUE(Aim(client, ip, 8091).ConnectWithTimeout(100));
  // No further socket call: the answer stands even when the port is gone now.
  listener.reset();
  EXPECT_TRUE(client.ConnectWithTimeout(100));
  EXPECT_TRUE(client.IsConnected());
}

TEST(TcpProbeTest, CloseClearsTheConnection) {
  const std::string ip = LoopbackIp(0);
  auto listener = std::make_unique<TTcpListener>(ip, 8091);
  TCustomTcpClient client;
  ASSERT_TRUE(Aim(client, ip, 8091).ConnectWithTimeout(100));
  client.Close();
  // The listener is still up here, so the cleared state comes from Close alone.
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Active());
  // A new probe after Close really connects again.
  listener.reset();
  // With the port gone, false proves a real attempt. Without the Close, the same call would still
  // return true, as the test before this one shows.
  EXPECT_FALSE(client.ConnectWithTimeout(100));
  EXPECT_FALSE(client.IsConnected());
}

// Empty, not a number, and above the highest port, 65535. The members are set directly because Aim
// takes a uint16_t, which cannot hold such values.
TEST(TcpProbeTest, UnusableTargetsGiveFalse) {
  for (const char* port : {"", "x", "70000"}) {
    TCustomTcpClient client;
    client.RemoteHost = LoopbackIp(0);
    client.RemotePort = port;
    EXPECT_FALSE(client.ConnectWithTimeout(100)) << port;
    EXPECT_FALSE(client.IsConnected()) << port;
  }
}

}  // namespace
}  // namespace oss::test
