// The settings object: the application name, the box address in use and its stored copies.
#include "uDll.h"

#include <cstdlib>
#include <vector>

#include "Base64.h"
#include "CustomTcpClient.h"
#include "DebugOutput.h"
#include "Folders.h"
#include "OssUtil.h"
#include "Registry.h"
#include "Text.h"
#include "TextFile.h"

namespace oss {

namespace {

constexpr const char* kRelaymonKey = "\\Software\\Quillane\\Tools\\Relaymon\\";
constexpr const char* kCorvelIpValue = "CorvelIP";
constexpr const char* kServerInfoFile = "OssServerInfo";
constexpr const char* kRemoteControlValue = "RemoteControlIP";
constexpr const char* kRemoteControlEnv = "OSS_REMOTE_CONTROL_IP";
constexpr const char* kDefaultRemoteControlIp = "192.168.1.100";
constexpr int32_t kApiPort = 8091;
constexpr int32_t kProbeTimeoutMs = 100;

// The file holds up to three lines; a fourth only tells that the third is not the last.
constexpr size_t kServerInfoLines = 3;

// One whole number from 0 to 255 in decimal digits (leading zeros allowed).
bool IsAddressPart(const std::string& APart) {
  if (APart.empty()) return false;
  unsigned value = 0;
  for (char c : APart) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return true;
}

// Blanks and line ends; never a NUL, which no address text may hold anywhere.
bool IsBlank(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  return c >= 1 && c <= ' ';
}

// Splits delimited text leniently, as hand-written address text needs: blanks at both ends
// are dropped, blanks separate parts as the delimiter does, blanks after a delimiter are
// skipped, and two delimiters in a row, or one at the end, leave an empty part.
std::vector<std::string> SplitDelimited(const std::string& AText, char ADelimiter) {
  std::vector<std::string> parts;
  size_t p = 0;
  while (p < AText.size() && IsBlank(AText[p])) ++p;
  while (p < AText.size()) {
    const size_t start = p;
    while (p < AText.size() && static_cast<unsigned char>(AText[p]) > ' ' && AText[p] != ADelimiter)
      ++p;
    parts.push_back(AText.substr(start, p - start));
    while (p < AText.size() && IsBlank(AText[p])) ++p;
    if (p < AText.size() && AText[p] == ADelimiter) {
      if (p + 1 == AText.size()) parts.emplace_back();
      do ++p;
      while (p < AText.size() && IsBlank(AText[p]));
    }
  }
  return parts;
}

}  // namespace

void DllNotifyProc(int32_t Reason) {
  switch (Reason) {
    case 0:
      platform::OutputDebugString("oss.DLL Process Detach");
      break;
    case 1:
      platform::OutputDebugString("oss.DLL Process Attach");
      break;
    case 2:
      platform::OutputDebugString("oss.DLL Thread Attach");
      break;
    case 3:
      platform::OutputDebugString("oss.DLL Thread Detach");
      break;
    default:
      break;
  }
}

TOssConfig::TOssConfig() {
  LoadAppName();
  LoadServerInfo();
  // The next use looks for the application folder again, and makes it when it is missing.
  std::lock_guard lock(FLock);
  FPubDocPath.clear();
}

TOssConfig::~TOssConfig() = default;

std::string TOssConfig::Addr() const {
  std::lock_guard lock(FLock);
  return FServerAddr;
}

std::string TOssConfig::Ip() const {
  std::lock_guard lock(FLock);
  return FServerIp;
}

std::string TOssConfig::MacAddr() const {
  std::lock_guard lock(FLock);
  return FMacAddr;
}

std::string TOssConfig::TrimAddress(const std::string& AIp) {
  return std::string(platform::TrimBlanks(AIp));
}

std::string TOssConfig::ServerAddrOf(const std::string& AIp) { return "http://" + AIp + ":8091/"; }

void TOssConfig::LoadAppName() {
  // Linux executables carry no extension: a name without "." is the name itself.
  const std::string name = platform::HostExecutableName();
  const size_t dot = name.rfind('.');
  FAppName = dot == std::string::npos ? name : name.substr(0, dot);
}

std::string TOssConfig::GetPubDocPath() {
  std::lock_guard lock(FLock);
  if (FPubDocPath.empty()) {
    const std::string path = platform::CommonDocumentsDir() + "/" + FAppName + "/";
    platform::ForceDirectories(path);
    FPubDocPath = path;
  }
  return FPubDocPath;
}

void TOssConfig::LoadServerInfo() {
  const std::string path = GetPubDocPath() + kServerInfoFile;
  std::string ip;
  std::string mac;
  // Only a regular file counts: anything else in its place (a FIFO, say) is no file here.
  if (const auto file = platform::ReadLeadingLines(path, kServerInfoLines)) {
    // The file decides alone, whatever it holds: a short one leaves no address.
    const std::vector<std::string>& lines = file->Lines;
    if (lines.size() >= 2) ip = platform::Base64Decode(lines[0]);
    if (lines.size() == 3 && !file->More) mac = platform::Base64Decode(lines[2]);
  } else {
    ip = ReadReg();
  }
  // A value written by hand ends with a line end, and blanks would spoil every request URL.
  ip = TrimAddress(ip);
  std::lock_guard lock(FLock);
  FServerIp = ip;
  FServerAddr = ip.empty() ? std::string() : ServerAddrOf(ip);
  FMacAddr = mac;
}

void TOssConfig::SaveServerInfo() {
  const std::string path = GetPubDocPath() + kServerInfoFile;
  const std::string ip = Ip();
  std::string content = platform::Base64Encode(ip) + "\r\n";
  content += platform::Base64Encode(Addr()) + "\r\n";
  std::string mac;
  if (GetMacByIp(ip, mac)) content += platform::Base64Encode(mac) + "\r\n";
  platform::ReplaceFile(path, content);
}

std::string TOssConfig::ReadReg() {
  return platform::ReadRegistryText(kRelaymonKey, kCorvelIpValue).value_or(std::string());
}

void TOssConfig::WriteReg() {
  // A key that cannot be made leaves the setting as it was, unreported.
  platform::WriteRegistryText(kRelaymonKey, kCorvelIpValue, Ip());
}

bool TOssConfig::IsIPv4Format(const std::string& AIp) {
  // Everything behind a NUL would be lost on the way to the socket layer and into the URL.
  if (AIp.find('\0') != std::string::npos) return false;
  const std::vector<std::string> parts = SplitDelimited(AIp, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts)
    if (!IsAddressPart(part)) return false;
  return true;
}

bool TOssConfig::CheckIpPort(const std::string& AIP, int32_t APort) {
  // The socket layer would read such a text only up to its NUL: probe nothing else.
  if (AIP.find('\0') != std::string::npos) return false;
  TCustomTcpClient client;
  client.BlockMode = TBlockMode::Blocking;
  client.RemoteHost = AIP;
  client.RemotePort = std::to_string(APort);
  return client.ConnectWithTimeout(kProbeTimeoutMs);
}

std::string TOssConfig::RemoteControlIp() {
  if (const char* env = std::getenv(kRemoteControlEnv); env && *env) return TrimAddress(env);
  const auto stored = platform::ReadRegistryText(kRelaymonKey, kRemoteControlValue);
  if (stored && !TrimAddress(*stored).empty()) return TrimAddress(*stored);
  return kDefaultRemoteControlIp;
}

bool TOssConfig::CheckConnect(const std::string& AIp) { return CheckIpPort(AIp, kApiPort); }

std::string TOssConfig::ProbeOutcome(bool AAnswered) {
  const std::string port = "port " + std::to_string(kApiPort);
  return AAnswered ? "answered on " + port
                   : "no answer on " + port + " within " + std::to_string(kProbeTimeoutMs) + " ms";
}

bool TOssConfig::SetServerIp(const std::string& AIp) {
  // The IPv4 rule lets blanks stand around the text; kept, they would spoil every request URL.
  // The rule is asked about the text as it will be stored: "1.2.3.4. " passes it only with its
  // blank, and the probe would take what is left for a host name.
  const std::string ip = TrimAddress(AIp);
  if (!IsIPv4Format(ip)) return false;
  if (!CheckConnect(ip)) return false;
  std::lock_guard store(FStoreLock);
  {
    std::lock_guard lock(FLock);
    FServerIp = ip;
    FServerAddr = ServerAddrOf(ip);
  }
  SetReady(true);
  SaveServerInfo();
  WriteReg();
  return true;
}

void TOssConfig::HandleFoundCorvel(std::unique_ptr<TServerDict> ADict) {
  if (!ADict) return;
  // The first address is tried even when one is already confirmed.
  for (const auto& [ip, name] : *ADict) {
    const bool answered = SetServerIp(ip);
    platform::OutputDebugString("Discovery: " + ip + ": " + ProbeOutcome(answered) +
                                (answered ? ", in use" : ""));
    if (Ready()) break;
  }
}

}  // namespace oss
