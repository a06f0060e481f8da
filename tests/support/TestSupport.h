// Helpers for the tests: temporary folders, environment overrides that keep the library away
// from the real home folder, loopback addresses of the test's own, and an address whose TCP
// connects hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OssIntf.h"

namespace oss {
class TCorvelSvc;
}

namespace oss::test {

// Polls `ACondition` until it holds or `ATimeout` has passed; gives its last outcome.
bool WaitUntil(const std::function<bool()>& ACondition,
               std::chrono::milliseconds ATimeout = std::chrono::seconds(5));

// A fresh folder that is removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Sets an environment variable for the object's life and restores the former value after.
class TScopedEnv {
 public:
  TScopedEnv(std::string AName, const std::string& AValue);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName;
  bool FHadValue = false;
  std::string FOldValue;
};

// Points the library's shared data folder, user settings and ARP listing command at
// temporary places for the object's life. The ARP listing is empty unless `SetArpTable` says.
// The remote-control host is LoopbackIp(3), so that no test reaches the library's default.
class TLibraryEnv {
 public:
  TLibraryEnv();
  const std::string& DocumentsDir() const { return FDocs.Path(); }
  const std::string& RegistryDir() const { return FReg.Path(); }
  // The application folder the library uses for a host of this executable's name.
  std::string AppDir() const;
  // The application folder of a host whose executable is named `AAppName`.
  std::string AppDirOf(const std::string& AAppName) const;
  // Replaces what the ARP listing command prints.
  void SetArpTable(const std::string& ATable);
  // Writes the stored-address file with the given lines, each Base64-encoded and ended by
  // CR LF; `ARaw` lines are written as they stand instead.
  void WriteServerInfo(const std::vector<std::string>& ALines, bool ARaw = false);
  // The same for the host executable named `AAppName` (the sample host, say).
  void WriteServerInfoOf(const std::string& AAppName, const std::vector<std::string>& ALines,
                         bool ARaw = false);
  // Writes the stored-address user setting.
  void WriteRegistryIp(const std::string& AIp);
  // The stored-address user setting, or empty text.
  std::string ReadRegistryIp() const;
  // The raw content of the stored-address file, or empty text when there is none.
  std::string ReadServerInfoFile() const;

 private:
  TTempDir FDocs;
  TTempDir FReg;
  TTempDir FBin;
  TScopedEnv FDocsEnv;
  TScopedEnv FRegEnv;
  TScopedEnv FArpEnv;
  TScopedEnv FRcHostEnv;
};

// A loopback address of this test process's own (127.x.y.z), so that tests in parallel
// processes can each use the box's fixed ports. `AIndex` from 0 to 3 gives further ones.
std::string LoopbackIp(int AIndex = 0);

// A listening socket on `AIp`:`APort` whose accept queue is full: further connects hang
// until the caller's limit, as with an address where nothing answers.
class TBlackhole {
 public:
  TBlackhole(const std::string& AIp, uint16_t APort);
  ~TBlackhole();
  TBlackhole(const TBlackhole&) = delete;
  TBlackhole& operator=(const TBlackhole&) = delete;

 private:
  std::vector<int> FSockets;
};

// A new socket listening on `AIp`:`APort` (address reuse on), or -1 when it cannot listen.
int ListenTcp(const std::string& AIp, uint16_t APort);

// A listening socket on `AIp`:`APort` that accepts connections (the kernel completes them
// without an accept), as a box's API port does.
class TTcpListener {
 public:
  TTcpListener(const std::string& AIp, uint16_t APort);
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

 private:
  int FSocket = -1;
};

// A new service whose stored address is `AIp` (written through `AEnv` first), once its
// start-up has confirmed that address; null when it did not within a few seconds.
TIntfRef<TCorvelSvc> NewServiceAt(TLibraryEnv& AEnv, const std::string& AIp);

// The file name of this test executable (the host application's name the library sees).
std::string ExeName();

// A result record's `Data` as nlohmann JSON, for comparisons; null when it holds no value.
nlohmann::json DataOf(const TOssResult& AResult);

// One socket of a kernel socket table (/proc/net/tcp, /proc/net/udp, or those under
// /proc/self/net): its addresses as the table writes them (see SocketTableAddress), its state
// in hexadecimal ("01": an established TCP connection) and its inode.
struct TSocketRow {
  std::string Local;
  std::string Remote;
  std::string State;
  std::string Inode;
};
std::vector<TSocketRow> ReadSocketTable(const std::string& APath);
// `AIp`:`APort` as the tables write it: the address's 4 bytes as the machine holds them and
// the port, both in upper-case hexadecimal ("0100007F:1F9B" on a little-endian machine).
std::string SocketTableAddress(const std::string& AIp, uint16_t APort);

// How often `APiece` stands in `AText` (overlapping occurrences counted each).
int CountOf(const std::string& AText, const std::string& APiece);

// Reads a whole file, or empty text when it cannot be read.
std::string ReadFile(const std::string& APath);
void WriteFile(const std::string& APath, const std::string& AContent);

}  // namespace oss::test
