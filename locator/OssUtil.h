// Ties a box's IPv4 address to its hardware (MAC) address through the system's ARP table, so
// that a box that moved to another address on the same network can be found again.
#pragma once

#include <string>

#include "Neighbour.h"

namespace oss {

// The MAC of `AIp` from the network stack, as six upper-case hexadecimal pairs joined by ":";
// false and empty `AMac` when the stack knows none (loopback, an address that did not answer,
// text that is not an address).
bool GetMacByIp(const std::string& AIp, std::string& AMac);
// The IPv4 address of the first ARP table line that lists `AMac` (colon or dash form, any
// letter case); false and empty `AIp` when no line does.
bool FindIpByMac(const std::string& AMac, std::string& AIp);
// The same search in an ARP table listing that is already at hand.
bool FindIpInListing(const std::string& AListing, const std::string& AMac, std::string& AIp);
// Everything the command line wrote to its standard output and error, run in `AWorkDir`;
// empty when it did not start.
std::string RunCommand(const std::string& ACommandLine, const std::string& AWorkDir);

// The MAC text of six bytes: "0A:1B:..." (17 characters).
std::string MacText(const platform::TMacBytes& AMac);

}  // namespace oss
