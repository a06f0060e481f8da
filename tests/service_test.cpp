// The service object's own operations and its life cycle.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using TClock = std::chrono::steady_clock;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Env.WriteServerInfo({Ip, "http://" + Ip + ":8091/"}); }

  TIntfRef<TCorvelSvc> NewService() {
    return TIntfRef<TCorvelSvc>::Adopt(TCorvelSvc::NewService());
  }

  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  TTcpListener Box{Ip, 8091};
};

TEST_F(ServiceTest, VersionIsFixedBeforeAndAfterLocating) {
  auto svc = NewService();
  EXPECT_EQ(svc->GetVersion(), "19.11.05");
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));
  EXPECT_EQ(svc->GetVersion(), "19.11.05");
  EXPECT_EQ(svc->GetServerIp(), Ip);
}

TEST_F(ServiceTest, CheckServerProbesAnyPortWithoutChangingSettings) {
  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));
  const std::string other = LoopbackIp(1);
  TTcpListener open{other, 8123};
  TBlackhole silent{LoopbackIp(2), 8124};

  EXPECT_TRUE(svc->CheckServer(other, 8123));
  EXPECT_FALSE(svc->CheckServer(other, 8125));  // nothing listens
  EXPECT_FALSE(svc->CheckServer("127.0.0", 8123));
  // Blanks around the address answer as the address does; a NUL inside fails the rule.
  EXPECT_TRUE(svc->CheckServer(" " + other + "\t\n", 8123));
  EXPECT_FALSE(svc->CheckServer(" " + other + " ", 8125));
  EXPECT_FALSE(svc->CheckServer(other + std::string("\0.5", 3), 8123));

  const auto start = TClock::now();
  EXPECT_FALSE(svc->CheckServer(LoopbackIp(2), 8124));
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(1));

  EXPECT_EQ(svc->GetServerIp(), Ip);
  EXPECT_TRUE(svc->Config().Ready());
}

// The user setting as a user writes it by hand: "echo <IP> > .../CorvelIP".
TEST_F(ServiceTest, AHandWrittenUserSettingLocatesTheBox) {
  std::filesystem::remove(Env.AppDir() + "OssServerInfo");
  Env.WriteRegistryIp(Ip + "\n");
  auto svc = NewService();
  ASSERT_TRUE(WaitUntil([&] { return svc->Config().Ready(); }));
  EXPECT_EQ(svc->GetServerIp(), Ip);
  EXPECT_EQ(svc->Config().Addr(), "http://" + Ip + ":8091/");
}

TEST_F(ServiceTest, ReferencesCountAndTheLastReleaseFreesTheService) {
  TCorvelSvc* svc = TCorvelSvc::NewService();
  EXPECT_EQ(svc->AddRef(), 2u);
  void* intf = nullptr;
  ASSERT_EQ(svc->QueryInterface(IID_IOssIntf, &intf), S_OK);
  EXPECT_EQ(intf, static_cast<IOssIntf*>(svc));
  EXPECT_EQ(svc->Release(), 2u);
  EXPECT_EQ(svc->Release(), 1u);
  // Released while its start-up thread may still be probing: the release waits for it.
  EXPECT_EQ(svc->Release(), 0u);
}

}  // namespace
}  // namespace oss::test
