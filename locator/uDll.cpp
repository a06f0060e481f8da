// Placeholder until the settings object is built.
#include "uDll.h"

#include "DebugOutput.h"

namespace oss {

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

TOssConfig::TOssConfig() = default;
TOssConfig::~TOssConfig() = default;
bool TOssConfig::SetServerIp(const std::string&) { return false; }
bool TOssConfig::CheckConnect(const std::string&) { return false; }
void TOssConfig::WriteReg() {}
std::string TOssConfig::ReadReg() { return {}; }
void TOssConfig::HandleFoundCorvel(std::unique_ptr<TServerDict>) {}
bool TOssConfig::IsIPv4Format(const std::string&) { return false; }
bool TOssConfig::CheckIpPort(const std::string&, int32_t) { return false; }
std::string TOssConfig::Addr() const { return {}; }
std::string TOssConfig::Ip() const { return {}; }
std::string TOssConfig::MacAddr() const { return {}; }
std::string TOssConfig::ServerAddrOf(const std::string& AIp) { return "http://" + AIp + ":8091/"; }
std::string TOssConfig::GetPubDocPath() { return {}; }

}  // namespace oss
