// The kernel's neighbour (ARP) table: the hardware address of an IPv4 address on the local
// network, and the command that lists the table.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oss::platform {

using TMacBytes = std::array<uint8_t, 6>;

// The command that lists the ARP table: `ip -4 neigh show`, or $OSS_ARP_COMMAND when set.
std::string ArpListCommand();

// The hardware address that the kernel's neighbour table holds for `AAddr`; nothing when the
// table has no complete entry for it (loopback never has one).
std::optional<TMacBytes> NeighbourMac(const in_addr& AAddr);
// The same lookup in a table of the /proc/net/arp form.
std::optional<TMacBytes> FindNeighbourMac(std::string_view ATable, const in_addr& AAddr);

}  // namespace oss::platform
