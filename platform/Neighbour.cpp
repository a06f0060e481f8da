/*
 * Looks up an IPv4 address in the kernel's ARP table by reading its text form and scanning it line
 * by line. The scan takes the table as text, apart from the file access, and returns the first
 * complete entry whose hardware address parses; unusable lines are passed over.
 */
#include "Neighbour.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace oss::platform {

namespace {

constexpr const char* kArpListCommand = "ip -4 neigh show";
constexpr const char* kNeighbourTable = "/proc/net/arp";
// The entry is complete (from <net/if_arp.h>; incomplete entries list an all-zero address).
constexpr unsigned long kFlagComplete = 0x02;

std::optional<TMacBytes> ParseMac(const std::string& AText) {
  TMacBytes mac{};
  unsigned values[6];
  char tail = 0;
  // Exactly six conversions are wanted: "00:1a:2b:3c:4d:5e" gives 6, a shorter text fewer, and any
  // character after the sixth pair fills the tail and makes 7.
  if (std::sscanf(AText.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &values[0], &values[1], &values[2],
                  &values[3], &values[4], &values[5], &tail) != 6)
    return std::nullopt;
  for (size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<uint8_t>(values[i]);
  return mac;
}

}  // namespace

std::string ArpListCommand() {
  const char* command = std::getenv("OSS_ARP_COMMAND");
  return command && *command ? command : kArpListCommand;
}

std::optional<TMacBytes> FindNeighbourMac(std::string_view ATable, const in_addr& AAddr) {
  std::istringstream lines{std::string(ATable)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ip, type, flags, hw;
    if (!(fields >> ip >> type >> flags >> hw)) continue;
    in_addr entry{};
    if (inet_pton(AF_INET, ip.c_str(), &entry) != 1 || entry.s_addr != AAddr.s_addr) continue;
    // The flags column is hexadecimal text: "0x2" has the complete bit, "0x0" does not and is
    // skipped.
    if ((std::strtoul(flags.c_str(), nullptr, 16) & kFlagComplete) == 0) continue;
    if (auto mac = ParseMac(hw)) return mac;
  }
  return std::nullopt;
}

std::optional<TMacBytes> NeighbourMac(const in_addr& AAddr) {
  std::ifstream in(kNeighbourTable);
  if (!in) return std::nullopt;
  std::ostringstream table;
  table << in.rdbuf();
  return FindNeighbourMac(table.str(), AAddr);
}

}  // namespace oss::platform
