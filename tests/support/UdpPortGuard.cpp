// Linked into the tests that listen on UDP port 7777: before any of them runs, waits for the
// port among this project's own test runs (two suites built side by side would otherwise take
// it from each other), then checks that no other program holds it, so that such a machine gets
// one clear failure rather than a run of discovery tests that hear nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kLockPath = OSS_UDP7777_LOCK;  // see tests/CMakeLists.txt

class TUdpPortGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    // Held until the process ends; the install test takes the same lock with flock(1).
    const int lock = open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0) << kLockPath << ": " << std::strerror(errno);
    ASSERT_EQ(flock(lock, LOCK_EX), 0) << kLockPath << ": " << std::strerror(errno);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0) << std::strerror(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7777);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const int rc = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = errno;
    close(sock);
    ASSERT_EQ(rc, 0) << "UDP port 7777 is taken by another program (" << std::strerror(error)
                     << "): the discovery tests need it free on this machine";
  }
};

[[maybe_unused]] ::testing::Environment* const GGuard =
    ::testing::AddGlobalTestEnvironment(new TUdpPortGuard);

}  // namespace
