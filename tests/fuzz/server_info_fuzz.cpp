// Any content of the stored address file: the settings object loads it without failing, and
// the lines it reads are those of the whole text split at CR LF, LF or CR.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Folders.h"
#include "FuzzSupport.h"
#include "TextFile.h"
#include "uDll.h"

namespace {

// The whole text split at CR LF, LF or CR; a final line end opens no further line.
std::vector<std::string> AllLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    const size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(AText.substr(start));
      break;
    }
    lines.push_back(AText.substr(start, end - start));
    start = end + (AText.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oss::fuzz::UseTemporaryFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using oss::fuzz::Check;
  const std::string content(oss::fuzz::TextOf(AData, ASize));
  const std::string dir =
      oss::fuzz::DocumentsDir() + "/" + oss::platform::HostExecutableName() + "/";
  oss::platform::ForceDirectories(dir);
  const std::string path = dir + "OssServerInfo";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

  const auto read = oss::platform::ReadLeadingLines(path, 3);
  Check(read.has_value(), "a regular file counted as missing");
  const std::vector<std::string> all = AllLines(content);
  const size_t used = std::min<size_t>(all.size(), 3);
  Check(read->Lines.size() == used, "line count");
  for (size_t i = 0; i < used; ++i) Check(read->Lines[i] == all[i], "line text");
  Check(read->More == (all.size() > 3), "lines after the third");

  oss::TOssConfig config;
  const std::string ip = config.Ip();
  // Blanks and line ends go; a NUL stays, so that the address fails the IPv4 rule.
  const auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  Check(ip.empty() || (!blank(ip.front()) && !blank(ip.back())), "blanks kept around the address");
  if (ip.find('\0') != std::string::npos)
    Check(!oss::TOssConfig::IsIPv4Format(ip), "an address with a NUL passes the rule");
  Check(config.Addr() == (ip.empty() ? std::string() : oss::TOssConfig::ServerAddrOf(ip)),
        "server address");
  Check(!config.Ready(), "ready without a probe");
  return 0;
}
