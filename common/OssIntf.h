// The host-facing interface of the Corvel box plug-in and the records that travel with it.
//
// C++ forms of the interface:
// - Texts are UTF-8 `std::string`. Where a rule counts characters (a 32-character file
//   identifier), it counts Unicode characters, not bytes.
// - `IOssIntf` is a reference-counted interface: `QueryInterface`, `AddRef` and `Release` come
//   first, then the 29 operations in their fixed slot order. The count is atomic; the last
//   `Release` destroys the service. `TIntfRef` holds one reference for a C++ caller.
// - Ownership that passes with a call is a `std::unique_ptr`: the dictionary of discovered boxes
//   handed to a `TDiscoverNotifyProc`, and the list of `TTaskResult` handed to `ResolveTask`.
// - An absent list of texts (the upload's tags) is a null pointer.
// - `TOssResult.Data` is a `TJsonValue`, a handle that shares its value with the service.
#pragma once

#if __cplusplus < 201703L
#error "corvel/OssIntf.h needs C++17 or later: compile the host with -std=c++17 or newer"
#endif

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "JsonValue.h"

namespace oss {

// A 128-bit interface identifier.
struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];

  friend bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr TGUID IID_IInterface = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {B3B41A42-EC3A-4378-B73F-F2A3A2BB7F32}
inline constexpr TGUID IID_IOssIntf = {
    0xB3B41A42, 0xEC3A, 0x4378, {0xB7, 0x3F, 0xF2, 0xA3, 0xA2, 0xBB, 0x7F, 0x32}};

inline constexpr int32_t S_OK = 0;
inline constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

// The basic reference-counted interface.
class IInterface {
 public:
  // Gives the interface named by `AIid` in `AObj` (with a reference added) or null.
  virtual int32_t QueryInterface(const TGUID& AIid, void** AObj) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IInterface() = default;
};

// The result record of the storage and task operations; the service only writes it.
struct TOssResult {
  int32_t Code = 0;
  std::string Msg;
  TJsonValue Data;
};

// One result of a task, handed to `ResolveTask`.
struct TTaskResult {
  std::string guid;
  std::string thumbnail;
  int32_t curveLength = 0;
  int32_t moveLength = 0;
  int32_t pierceCount = 0;
  int32_t estimateTimeSecs = 0;
  int32_t amount = 0;
};

using TTaskResultList = std::vector<TTaskResult>;

// What the box's upload-token request hands out.
struct TUploadToken {
  std::string Url;
  std::string UUID;
  std::string EntryPath;
};

// What the box's download-token request hands out.
struct TDownloadToken {
  std::string Url;
  std::string MD5;  // Base64 of the file's 16-byte MD5 digest
  std::string FileName;
};

// Boxes found by discovery: IPv4 text to display name.
using TServerDict = std::map<std::string, std::string>;

// The discovery callback; it receives a dictionary made for it alone and owns it.
using TDiscoverNotifyProc = std::function<void(std::unique_ptr<TServerDict> AServerDict)>;

// The service interface, identifier IID_IOssIntf. Every operation runs on the calling thread;
// those that talk to the box block until it has answered.
class IOssIntf : public IInterface {
 public:
  virtual std::string GetServerIp() = 0;                    // slot 3
  virtual bool SelectServerIp(const std::string& AIp) = 0;  // slot 4
  virtual void UploadFile(const std::string& AFileName, const std::string& ACustomPath,
                          const std::vector<std::string>* ATags, bool ACheckMd5, bool AOverride,
                          TOssResult& AResult) = 0;  // slot 5
  virtual bool NotifyUploaded(const std::string& AUuid, const std::string& AFullPath,
                              bool AUploadSuccess) = 0;  // slot 6
  virtual void DownloadFile(const std::string& AFileUuid, const std::string& ALocalFile,
                            bool ACheckMd5, TOssResult& AResult) = 0;  // slot 7
  virtual void DownloadFileByPath(const std::string& AFullPath, const std::string& ALocalFile,
                                  bool ACheckMd5, TOssResult& AResult) = 0;        // slot 8
  virtual void ListPath(const std::string& AFullPath, TOssResult& AResult) = 0;    // slot 9
  virtual void MakeDir(const std::string& AFullPath, TOssResult& AResult) = 0;     // slot 10
  virtual void DeletePath(const std::string& AFullPath, TOssResult& AResult) = 0;  // slot 11
  virtual void StartDiscover(TDiscoverNotifyProc AProc) = 0;                       // slot 12
  virtual std::string GetOrgCode() = 0;                                            // slot 13
  virtual std::string GetServiceVersion() = 0;                                     // slot 14
  virtual std::string GetVersion() = 0;                                            // slot 15
  virtual bool CheckServer(const std::string& AIp, int32_t APort) = 0;             // slot 16
  virtual void NewTaskEx(const std::string& AFileName, const std::string& ATaskName,
                         const std::string& ATaskIdentifier, const std::string& ATaskTags,
                         int32_t AAmount, bool ATop, const std::string& AMaterial,
                         double AThickness, TOssResult& AResult) = 0;  // slot 17
  virtual void ResolveTask(const std::string& AUuid, std::unique_ptr<TTaskResultList> AResults,
                           TOssResult& AResult) = 0;  // slot 18
  virtual void GetTaskDetail(const std::string& AUuid, bool AIsBrief,
                             TOssResult& AResult) = 0;  // slot 19
  virtual void MoveTask(const std::string& AUuid, int32_t AIndex, bool ARelative,
                        TOssResult& AResult) = 0;  // slot 20
  virtual void NotifyResultFinished(const std::string& ATaskUUID, const std::string& AResultGUID,
                                    int32_t ATimeTaken) = 0;  // slot 21
  virtual void GetTaskList(int32_t APageSize, int32_t APageNum, TOssResult& AResult) = 0;  // 22
  virtual void GetTaskListEx(int32_t APageSize, int32_t APageNum, uint8_t ACategory,
                             bool AAscending, const std::string& ASearchText, bool AAssignedToMe,
                             bool AIsTubeTask, TOssResult& AResult) = 0;  // slot 23
  virtual void LoadTask(const std::string& AUuid, bool AForceConsume,
                        TOssResult& AResult) = 0;                              // slot 24
  virtual void UnloadTask(const std::string& AUuid, TOssResult& AResult) = 0;  // slot 25
  virtual void RemoveTask(const std::string& AUuid, TOssResult& AResult) = 0;  // slot 26
  virtual void SearchTask(const std::string& ASearchText, int32_t APageSize, int32_t APageNum,
                          TOssResult& AResult) = 0;  // slot 27
  // The remote-control channel: a WebSocket connection to port 8091 of the remote-control
  // host (a setting of the library, not the box address) on the path "/rc/" + a token that
  // the box hands out. Its opening ("Connected!"), its end ("Disconnected: " + close code)
  // and its text messages go to the debug output, written by the channel's own reader thread
  // as they happen, apart from the host's calls. A text message over 1 MiB (1048576 bytes)
  // is not written: a line gives its size and the channel closes with code 1009. Binary
  // messages are dropped. Call these two from one thread at a time (further calls wait for
  // the one running).
  //
  // StartRemoteControl asks the box for a new token on every call and gives true when the
  // channel is open on return: newly opened, or already open (then it is kept as it is). It
  // gives false when no box is located, the box gives no token, the token cannot stand in a
  // request line (blanks, control characters), the connection or its handshake fails (the
  // handshake also when its answer picks a sub-protocol or an extension), or the two take
  // more than 10 s together; nothing is retried. Each false writes one debug line
  // "Remote control: cannot open ws://HOST:8091/rc/...: " + the reason (the token left out).
  // A channel whose peer has closed is no longer open: the next start opens a new one.
  virtual bool StartRemoteControl() = 0;  // slot 28
  // StopRemoteControl closes an open channel with code 1000, waiting at most 5 s for the
  // peer's answer before dropping the connection; true when a channel was open at the call
  // (it is closed on return), false when there was none to close. The peer may close first:
  // its close frame ends the channel at once ("Disconnected: " + its code), and the library
  // then waits at most 5 s for the peer to end the TCP connection before dropping it (a stop
  // or start meanwhile drops it at once).
  virtual bool StopRemoteControl() = 0;  // slot 29
  virtual void NotifyPartFinished(const std::string& ATaskUUID, const std::string& AResultGUID,
                                  const std::string& APartGuid) = 0;  // slot 30
  virtual void NewTask(const std::string& AFileName, const std::string& ATaskName, bool ATop,
                       TOssResult& AResult) = 0;  // slot 31

 protected:
  ~IOssIntf() = default;
};

// Holds one reference to an interface and releases it when it goes.
template <class T>
class TIntfRef {
 public:
  TIntfRef() = default;
  // Takes over a reference the caller already owns (as `GetOssIntf` hands out).
  static TIntfRef Adopt(T* AIntf) {
    TIntfRef r;
    r.FIntf = AIntf;
    return r;
  }
  TIntfRef(const TIntfRef& o) : FIntf(o.FIntf) {
    if (FIntf) FIntf->AddRef();
  }
  TIntfRef(TIntfRef&& o) noexcept : FIntf(o.FIntf) { o.FIntf = nullptr; }
  TIntfRef& operator=(TIntfRef o) noexcept {
    std::swap(FIntf, o.FIntf);
    return *this;
  }
  ~TIntfRef() { reset(); }

  void reset() {
    if (FIntf) FIntf->Release();
    FIntf = nullptr;
  }
  T* get() const { return FIntf; }
  T* operator->() const { return FIntf; }
  explicit operator bool() const { return FIntf != nullptr; }

 private:
  T* FIntf = nullptr;
};

}  // namespace oss

extern "C" {
// Creates a new, independent service and returns its interface with one reference that the
// caller owns. A failure to read the stored box address passes to the caller as an exception.
oss::IOssIntf* GetOssIntf();
}
