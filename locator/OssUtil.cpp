/*
 * Translates between IPv4 addresses and MAC text in both directions. From address to MAC, the
 * network stack supplies six bytes that are formatted as text. From MAC to address, the output of
 * the system's ARP listing command is scanned line by line, ignoring letter case.
 */
#include "OssUtil.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Process.h"
#include "Text.h"

namespace oss {

namespace {

// The working folder of the ARP listing command.
constexpr const char* kCommandDir = "/";

std::string LowerCase(std::string AText) {
  // std::tolower is undefined for negative values other than EOF, so each char goes in as unsigned
  // char.
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

std::string ReplaceAll(std::string AText, char AFrom, char ATo) {
  std::replace(AText.begin(), AText.end(), AFrom, ATo);
  return AText;
}

bool Contains(const std::string& ALine, const std::string& AText) {
  // An empty text is found in every line; without the first test, a MAC holding neither separator,
  // whose `other` stays empty, would match the first line.
  return !AText.empty() && ALine.find(AText) != std::string::npos;
}

}  // namespace

std::string MacText(const platform::TMacBytes& AMac) {
  // Six pairs, five colons and the closing NUL: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", AMac[0], AMac[1], AMac[2],
                AMac[3], AMac[4], AMac[5]);
  return text;
}

bool GetMacByIp(const std::string& AIp, std::string& AMac) {
  AMac.clear();
  in_addr addr{};
  // Dotted text as the socket layer reads it, the same reading the probe uses.
  if (inet_aton(AIp.c_str(), &addr) == 0) return false;
  const auto mac = platform::NeighbourMac(addr);
  if (!mac) return false;
  AMac = MacText(*mac);
  return true;
}

bool FindIpByMac(const std::string& AMac, std::string& AIp) {
  AIp.clear();
  return FindIpInListing(RunCommand(platform::ArpListCommand(), kCommandDir), AMac, AIp);
}

bool FindIpInListing(const std::string& AListing, const std::string& AMac, std::string& AIp) {
  AIp.clear();
  std::string other;
  if (AMac.find(':') != std::string::npos)
    other = ReplaceAll(AMac, ':', '-');
  else if (AMac.find('-') != std::string::npos)
    other = ReplaceAll(AMac, '-', ':');
  const std::string mac = LowerCase(AMac);
  other = LowerCase(other);
  const std::string& output = AListing;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // The last line may lack a line end; `start` then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const std::string lower = LowerCase(line);
    if (!Contains(lower, mac) && !Contains(lower, other)) continue;
    // The first field of the line, as the table prints it.
    const std::string entry(platform::TrimControls(line));
    const size_t blank = entry.find(' ');
    if (blank != std::string::npos) AIp = entry.substr(0, blank);
    return true;
  }
  return false;
}

std::string RunCommand(const std::string& ACommandLine, const std::string& AWorkDir) {
  return platform::RunShellCommand(ACommandLine, AWorkDir);
}

}  // namespace oss
