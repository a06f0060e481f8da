// The ARP lookups and the command runner behind them.
#include "OssUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "Neighbour.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

// As `ip -4 neigh show` prints the table.
constexpr const char* kIpNeighTable =
    "192.168.1.1 dev eth0 lladdr 00:11:22:aa:bb:cc REACHABLE\n"
    "192.168.1.77 dev eth0 lladdr 0a:1b:2c:3d:4e:5f STALE\n"
    "192.168.1.99 dev eth0  FAILED\n"
    "10.0.0.77 dev wlan0 lladdr 0a:1b:2c:3d:4e:5f STALE\n";

// A listing in dash form, with headings, blank lines and CR LF line ends, as other ARP
// listing commands (OSS_ARP_COMMAND) may print it.
constexpr const char* kArpDashTable =
    "\r\n"
    "Interface: 192.168.1.20 --- 0x4\r\n"
    "  Internet Address      Physical Address      Type\r\n"
    "  192.168.1.1           00-11-22-aa-bb-cc     dynamic\r\n"
    "  192.168.1.77          0a-1b-2c-3d-4e-5f     dynamic\r\n";

TEST(FindIpByMacTest, Table) {
  const struct {
    const char* Name;
    const char* Table;
    std::string Mac;
    bool Found;
    std::string Ip;
  } cases[] = {
      {"colon, upper case", kIpNeighTable, "0A:1B:2C:3D:4E:5F", true, "192.168.1.77"},
      {"colon, lower case", kIpNeighTable, "0a:1b:2c:3d:4e:5f", true, "192.168.1.77"},
      {"dash form", kIpNeighTable, "00-11-22-AA-BB-CC", true, "192.168.1.1"},
      {"dash table, colon MAC", kArpDashTable, "0A:1B:2C:3D:4E:5F", true, "192.168.1.77"},
      {"dash table, dash MAC", kArpDashTable, "00-11-22-aa-bb-cc", true, "192.168.1.1"},
      {"first of two lines wins",
       "10.0.0.77 dev wlan0 lladdr 0a:1b:2c:3d:4e:5f STALE\n"
       "192.168.1.77 dev eth0 lladdr 0a:1b:2c:3d:4e:5f STALE\n",
       "0A:1B:2C:3D:4E:5F", true, "10.0.0.77"},
      {"twelve bare digits", kIpNeighTable, "0A1B2C3D4E5F", false, ""},
      {"empty MAC", kIpNeighTable, "", false, ""},
      {"unknown MAC", kIpNeighTable, "de:ad:be:ef:00:01", false, ""},
      {"empty table", "", "0A:1B:2C:3D:4E:5F", false, ""},
      {"line without a blank", "0a:1b:2c:3d:4e:5f\n", "0A:1B:2C:3D:4E:5F", true, ""},
  };
  TLibraryEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    env.SetArpTable(c.Table);
    std::string ip = "stale";
    EXPECT_EQ(FindIpByMac(c.Mac, ip), c.Found);
    EXPECT_EQ(ip, c.Ip);
  }
}

TEST(FindIpByMacTest, CommandThatCannotRunFindsNothing) {
  TLibraryEnv env;
  TScopedEnv command("OSS_ARP_COMMAND", "/nonexistent/arp-listing");
  std::string ip = "stale";
  EXPECT_FALSE(FindIpByMac("0A:1B:2C:3D:4E:5F", ip));
  EXPECT_EQ(ip, "");
}

TEST(RunCommandTest, CollectsAllOutputInOrder) {
  // Well over one 255-byte piece, standard error included.
  const std::string out = RunCommand("seq 1 400; echo done >&2", "/");
  std::string expected;
  for (int i = 1; i <= 400; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out, expected + "done\n");
}

TEST(RunCommandTest, RunsInTheWorkingFolder) {
  TTempDir dir;
  EXPECT_EQ(RunCommand("pwd -P", dir.Path()), dir.Path() + "\n");
  EXPECT_EQ(RunCommand("pwd", "/"), "/\n");
}

TEST(RunCommandTest, MissingWorkingFolderRunsNothing) {
  TTempDir dir;
  const std::string marker = dir.Path() + "/ran";
  EXPECT_EQ(RunCommand("echo ran; touch '" + marker + "'", dir.Path() + "/missing"), "");
  EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(RunCommandTest, OutputPieceEndsAtAZeroByte) {
  EXPECT_EQ(RunCommand("printf 'ab\\000cd'", "/"), "ab");
  EXPECT_EQ(RunCommand("true", "/"), "");
}

TEST(GetMacByIpTest, NoEntryGivesFalseAndEmptyText) {
  for (const std::string& ip : {LoopbackIp(0), std::string("127.0.0.1"), std::string("x.y")}) {
    std::string mac = "stale";
    EXPECT_FALSE(GetMacByIp(ip, mac)) << ip;
    EXPECT_EQ(mac, "") << ip;
  }
}

TEST(GetMacByIpTest, MacTextIsUpperCaseColonPairs) {
  EXPECT_EQ(MacText({0x0a, 0x1b, 0x00, 0xff, 0x4e, 0x05}), "0A:1B:00:FF:4E:05");
}

// Reads the table the kernel already holds; nothing is sent.
TEST(GetMacByIpTest, KnownNeighbourGivesItsMac) {
  std::ifstream in("/proc/net/arp");
  std::string line;
  std::getline(in, line);
  std::string ip, type, flags, hw;
  bool found = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (fields >> ip >> type >> flags >> hw && flags == "0x2") {
      found = true;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "the neighbour table holds no complete entry";
  std::string mac;
  ASSERT_TRUE(GetMacByIp(ip, mac));
  ASSERT_EQ(mac.size(), 17u);
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i % 3 == 2)
      EXPECT_EQ(mac[i], ':');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(mac[i])) &&
                  !std::islower(static_cast<unsigned char>(mac[i])));
  }
  std::string upper = hw;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(mac, upper);
}

TEST(NeighbourTableTest, OnlyCompleteEntriesOfTheAddress) {
  constexpr const char* kTable =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.5      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.50     0x1         0x2         aa:bb:cc:dd:ee:01     *        eth0\n"
      "192.168.1.5      0x1         0x6         aa:bb:cc:dd:ee:02     *        eth1\n";
  in_addr addr{};
  inet_pton(AF_INET, "192.168.1.5", &addr);
  const auto mac = platform::FindNeighbourMac(kTable, addr);
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(MacText(*mac), "AA:BB:CC:DD:EE:02");
  inet_pton(AF_INET, "192.168.1.6", &addr);
  EXPECT_FALSE(platform::FindNeighbourMac(kTable, addr).has_value());
}

}  // namespace
}  // namespace oss::test
