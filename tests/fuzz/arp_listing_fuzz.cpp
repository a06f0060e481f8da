// An ARP table listing: the first line of the input is the MAC looked for, the rest the
// listing. A found address is the first field of a line, without blanks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "OssUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(oss::fuzz::TextOf(AData, ASize));
  const size_t end = input.find('\n');
  const std::string mac = input.substr(0, end);
  const std::string listing = end == std::string::npos ? std::string() : input.substr(end + 1);
  std::string ip = "stale";
  const bool found = oss::FindIpInListing(listing, mac, ip);
  if (!found) oss::fuzz::Check(ip.empty(), "an address without a match");
  oss::fuzz::Check(ip.find(' ') == std::string::npos, "a blank in the address");
  oss::fuzz::Check(ip.empty() || listing.find(ip) != std::string::npos, "address not listed");
  oss::fuzz::Check(!found || !mac.empty(), "an empty MAC matched");
  return 0;
}
