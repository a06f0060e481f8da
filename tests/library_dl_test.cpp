// Loading the built plug-in: the registered service, the loader's debug lines, GetOssIntf.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "AppSys.h"
#include "HostRun.h"
#include "OssIntf.h"
#include "SimBox.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using ::testing::HasSubstr;

class LibraryLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.WriteServerInfo({Ip, "http://" + Ip + ":8091/"});
    Env.WriteServerInfoOf("osshost", {Ip, "http://" + Ip + ":8091/"});
    Lib = dlopen(OSS_PLUGIN_PATH, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(Lib, nullptr) << dlerror();
  }

  IOssIntf* NewService() {
    using TGetOssIntf = IOssIntf* (*)();
    auto getOssIntf = reinterpret_cast<TGetOssIntf>(dlsym(Lib, "GetOssIntf"));
    return getOssIntf ? getOssIntf() : nullptr;
  }

  std::string DebugLines() const { return ReadFile(DebugFile); }

  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  // Accepts connections, so that the stored address is confirmed at once and the start-up
  // never reaches discovery.
  TTcpListener Box{Ip, 8091};
  TTempDir Scratch;
  std::string DebugFile = Scratch.Path() + "/debug.log";
  TScopedEnv DebugEnv{"OSS_DEBUG_OUTPUT", DebugFile};
  void* Lib = nullptr;
};

TEST_F(LibraryLoad, RegistersOneServiceAndWritesTheAttachLineOnce) {
  EXPECT_EQ(CountOf(DebugLines(), "oss.DLL Process Attach"), 1);

  IInterface* base = AppSys().FindService(IID_IOssIntf);
  ASSERT_NE(base, nullptr);
  void* intf = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_IOssIntf, &intf), S_OK);
  base->Release();
  auto svc = TIntfRef<IOssIntf>::Adopt(static_cast<IOssIntf*>(intf));
  EXPECT_EQ(svc->GetVersion(), "19.11.05");
  // The registered service read the stored address while the library loaded.
  EXPECT_EQ(svc->GetServerIp(), Ip);

  void* other = nullptr;
  EXPECT_EQ(svc->QueryInterface(TGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(LibraryLoad, GetOssIntfMakesIndependentServicesSharingTheStoredAddress) {
  auto first = TIntfRef<IOssIntf>::Adopt(NewService());
  auto second = TIntfRef<IOssIntf>::Adopt(NewService());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetServerIp(), Ip);
  EXPECT_EQ(second->GetServerIp(), Ip);

  // One reference each: taking and dropping another leaves the service alive.
  EXPECT_EQ(first->AddRef(), 2u);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(first->GetVersion(), "19.11.05");
}

TEST_F(LibraryLoad, ThreadsEnteringTheLibraryAreReported) {
  std::thread([this] {
    auto svc = TIntfRef<IOssIntf>::Adopt(NewService());
    svc->GetVersion();
  }).join();
  const std::string lines = DebugLines();
  EXPECT_THAT(lines, HasSubstr("oss.DLL Thread Attach"));
  EXPECT_THAT(lines, HasSubstr("oss.DLL Thread Detach"));
  // The thread that loaded the library is not reported as a thread attach of its own.
  EXPECT_LT(lines.find("oss.DLL Process Attach"), lines.find("oss.DLL Thread Attach"));
}

// The first line the sample host prints for `AArgs`.
std::string RunHost(const std::string& AArgs) {
  const std::string out = RunSampleHost(OSS_HOST_PATH, AArgs).Out;
  const size_t end = out.find('\n');
  return end == std::string::npos ? out : out.substr(0, end + 1);
}

// The host runs with this fixture's environment: its service finds the stored address.
TEST_F(LibraryLoad, SampleHostPrintsTheVersion) { EXPECT_EQ(RunHost("version"), "19.11.05\n"); }

// A box command waits for the host's new service to locate the box, then asks it.
TEST(SampleHost, AsksTheStoredBoxOnceLocated) {
  TLibraryEnv env;
  const std::string ip = LoopbackIp(1);
  TSimBox box(ip);
  box.SetOrgCode("org-42");
  env.WriteServerInfoOf("osshost", {ip, "http://" + ip + ":8091/"});
  EXPECT_EQ(RunHost("org-code"), "org-42\n");
  EXPECT_EQ(RunHost("--new-service ip"), ip + "\n");
}

}  // namespace
}  // namespace oss::test
