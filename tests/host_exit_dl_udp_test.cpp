// A host's normal exit while its service listens for boxes: the library's end stops the
// discovery within its current cycle instead of waiting for the whole discovery, and every
// thread of the library has ended before the library itself.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "ExitHostRun.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

TEST(HostExit, EndsTheDiscoveryOfItsServiceAndAllItsThreads) {
  // No stored address and no box: the service's start-up goes on to listen for boxes.
  TLibraryEnv env;
  TTempDir scratch;
  const std::string debugFile = scratch.Path() + "/debug.log";
  TScopedEnv debugEnv("OSS_DEBUG_OUTPUT", debugFile);

  TExitHost host(OSS_EXIT_HOST_PATH, {"return", "registered", "0"}, scratch.Path() + "/err");
  ASSERT_TRUE(host.Started());
  // The start-up thread, then the discovery thread it starts, enter the library.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(debugFile), "oss.DLL Thread Attach") >= 2; },
                        std::chrono::seconds(20)))
      << ReadFile(debugFile);

  const auto start = std::chrono::steady_clock::now();
  host.Leave();
  const std::optional<int> status = host.WaitForEnd(std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status.has_value()) << "the host hangs at its end";
  EXPECT_EQ(*status, 0);
  // A whole discovery pauses 55 times for 100 ms after it starts; ending well before that,
  // the host did not wait for it.
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  const std::string lines = ReadFile(debugFile);
  const size_t detach = lines.rfind("oss.DLL Process Detach");
  ASSERT_NE(detach, std::string::npos) << lines;
  const std::string before = lines.substr(0, detach);
  EXPECT_EQ(CountOf(before, "oss.DLL Thread Attach"), CountOf(before, "oss.DLL Thread Detach"))
      << lines;
}

}  // namespace
}  // namespace oss::test
