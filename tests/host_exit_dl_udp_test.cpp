// The sample host's normal exit while its service listens for boxes: the library's end stops
// the discovery within its current cycle instead of waiting for the whole discovery, and
// every thread of the library has ended before the library itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace oss::test {
namespace {

int CountOf(const std::string& AText, const std::string& ALine) {
  int count = 0;
  for (size_t at = AText.find(ALine); at != std::string::npos; at = AText.find(ALine, at + 1))
    ++count;
  return count;
}

TEST(SampleHostExit, EndsTheDiscoveryOfItsServiceAndAllItsThreads) {
  // No stored address and no box: the service's start-up goes on to listen for boxes.
  TLibraryEnv env;
  TTempDir scratch;
  const std::string debugFile = scratch.Path() + "/debug.log";
  TScopedEnv debugEnv("OSS_DEBUG_OUTPUT", debugFile);

  const auto start = std::chrono::steady_clock::now();
  // Waits a second for a box while the discovery listens, then gives up and returns.
  const int status = std::system((std::string(OSS_HOST_PATH) + " locate 1 2>/dev/null").c_str());
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // A whole discovery pauses 55 times for 100 ms after it starts; ending sooner, the host
  // did not wait for it.
  EXPECT_LT(took, std::chrono::milliseconds(5500));
  // The start-up and discovery threads each entered and left before the library went.
  const std::string lines = ReadFile(debugFile);
  const size_t detach = lines.rfind("oss.DLL Process Detach");
  ASSERT_NE(detach, std::string::npos) << lines;
  const std::string before = lines.substr(0, detach);
  EXPECT_GE(CountOf(before, "oss.DLL Thread Attach"), 2) << lines;
  EXPECT_EQ(CountOf(before, "oss.DLL Thread Attach"), CountOf(before, "oss.DLL Thread Detach"))
      << lines;
}

}  // namespace
}  // namespace oss::test
