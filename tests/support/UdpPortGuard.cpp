// Linked into the tests that listen on UDP port 7777: before any of them runs, checks that no
// other program holds the port, so that such a machine gets one clear failure rather than a
// run of discovery tests that hear nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

class TUdpPortGuard : public ::testing::Environment {
 public:
  void SetUp() override {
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
