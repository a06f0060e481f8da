// The settings object of one service: the host application's name, the box address in use,
// whether it is confirmed, and the stored address (the `OssServerInfo` file and the `CorvelIP`
// user setting). Also the rules and probes that decide whether a text can be a box address.
//
// The address fields and `Ready` are read and written from the start-up thread, the discovery
// thread and host threads: they are guarded by one lock, and readers get copies. A second lock
// keeps confirmed addresses in one order through memory, the stored file and the user setting;
// neither is held during a probe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OssIntf.h"

namespace oss {

// Writes the loader's notification texts ("oss.DLL Process Attach", ...) to the debug output.
void DllNotifyProc(int32_t Reason);

class TOssConfig {
 public:
  // Loads the application name and the stored address; `Ready` is false. Raises when the
  // stored file or setting exists but cannot be read.
  TOssConfig();
  TOssConfig(const TOssConfig&) = delete;
  TOssConfig& operator=(const TOssConfig&) = delete;
  ~TOssConfig();

  // IPv4 test and probe, then address, `Ready`, the stored file and the user setting.
  bool SetServerIp(const std::string& AIp);
  // Whether port 8091 of `AIp` accepts a TCP connection within 100 ms.
  bool CheckConnect(const std::string& AIp);
  // The debug output's words for that probe's outcome: "answered on port 8091" or "no answer
  // on port 8091 within 100 ms".
  static std::string ProbeOutcome(bool AAnswered);
  void WriteReg();
  std::string ReadReg();
  // The discovery callback: tries each found address until one is confirmed; a debug line
  // says how each try went.
  void HandleFoundCorvel(std::unique_ptr<TServerDict> ADict);

  static bool IsIPv4Format(const std::string& AIp);
  static bool CheckIpPort(const std::string& AIP, int32_t APort);

  // The remote-control host, independent of the box address: $OSS_REMOTE_CONTROL_IP when
  // set, else the user setting `RemoteControlIP` beside `CorvelIP`, else 192.168.1.100;
  // without blanks around. Raises when the setting exists but cannot be read.
  static std::string RemoteControlIp();

  std::string Addr() const;
  std::string Ip() const;
  std::string MacAddr() const;
  std::string AppName() const { return FAppName; }
  bool Ready() const { return FServerSetted.load(); }
  void SetReady(bool AValue) { FServerSetted.store(AValue); }

  // The address text without the blanks and line ends around it: the form that is stored,
  // probed and put into URLs.
  static std::string TrimAddress(const std::string& AIp);
  // The server address of an IPv4 text: "http://" + IP + ":8091/".
  static std::string ServerAddrOf(const std::string& AIp);
  // The application folder: <shared data folder>/<AppName>/, created when missing.
  std::string GetPubDocPath();

 private:
  void LoadAppName();
  void LoadServerInfo();
  void SaveServerInfo();

  std::string FAppName;      // written once by the constructor
  mutable std::mutex FLock;  // guards the address fields and FPubDocPath
  std::string FServerIp;
  std::string FServerAddr;
  std::string FMacAddr;
  std::atomic<bool> FServerSetted{false};
  std::string FPubDocPath;
  std::mutex FStoreLock;  // one SetServerIp at a time from the new address to the user setting
};

}  // namespace oss
