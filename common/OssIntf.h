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
//
// Finding the box: a service locates its box on a start-up thread of its own, from the stored
// address (a 100 ms TCP probe of port 8091), then the stored hardware address in the ARP
// table, then UDP discovery on port 7777 (about 6 s); the first address that answers is
// confirmed (one from the ARP table must also hand out a token). No operation reports this:
// until a box is confirmed every operation with a result record gives code 1 and GetOrgCode
// and GetServiceVersion give empty text. A host that must wait for its box polls UploadFile
// with an empty file name, which sends nothing: code 1 while no box is confirmed, code 5 once
// one is (the sample host polls every 2 ms for at most 10 s, longer than a whole discovery). A
// service that found no box at start-up finds one only through SelectServerIp. The debug
// output says what each step tried and found.
//
// How long a call blocks: every operation runs on the calling thread. A "box request" (one
// HTTP exchange with the box's API) waits at most 30 s to connect and ends when no byte has
// moved for 60 s; it has no limit on the whole exchange, so that a slow but working box is not
// cut off. A download's transfer waits 30 s to connect and ends after 120 s without a byte.
// Beside each operation stands what it is made of; nothing is retried.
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

// The libraries pass std::string and records holding it across this interface, so a host must
// use libstdc++'s C++11 string ABI, the one they are built with: with the old one every text
// would be read with the wrong layout.
#if defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI == 0
#error "corvel/OssIntf.h needs libstdc++'s C++11 string ABI: do not build the host with -D_GLIBCXX_USE_CXX11_ABI=0"
#endif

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

// The result record of the storage and task operations; the service only writes it, all three
// fields on every call. `Data` is the box's `data` or an object naming the file on success, a
// new empty object on failure (but codes 9 and 11).
//
// The codes, what they mean and which operations give them. "Downloads" are DownloadFile,
// DownloadFileByPath and the download that ends LoadTask; "folders" are ListPath, MakeDir and
// DeletePath; "task calls" are GetTaskList, GetTaskListEx, SearchTask, LoadTask, NewTask,
// NewTaskEx, GetTaskDetail, MoveTask, UnloadTask, RemoveTask and ResolveTask.
//   0  success                                                    every one with a record
//   1  no box located: "Can not connect to corvel, please check   every one with a record
//      network status or whether corvel is running!"
//   2  nothing usable named: a file identifier not 32 characters  downloads, NewTask, NewTaskEx
//      long or holding "\" or "/", a box path without a file, a
//      task file that is missing or cannot be read
//   3  never given
//   4  the upload's PUT was answered with a status other than 200 UploadFile
//      (Msg: the URL and the answer)
//   5  the file to upload is missing, no regular file, larger     UploadFile
//      than 200000000 bytes, or cannot be read whole
//   6  the box gave no upload token                               UploadFile
//   7  no request object could be made; also a new-task answer    UploadFile, folders, task calls
//      that cannot be read
//   8  never given
//   9  downloaded, but the file's MD5 differs from the box's      downloads
//      (Data: fileName)
//  10  no file after the download                                 downloads
//  11  the download's transfer failed (Msg: why; Data: Url)       downloads
//  12  the box gave no download token                             downloads
//  13  the target exists, another download is writing it, or an   downloads
//      old file at the default target cannot be removed
//  14  the target's folder cannot be created                      downloads
//  15  the box refused: its answer reports no success (Msg: its   downloads, folders, task calls
//      answer or message); or a download URL not beginning "http"
//  16  the box answered with a status other than 200 (Msg: the    GetTaskList, GetTaskListEx,
//      answer)                                                    SearchTask, LoadTask
//  17  the exchange failed: no connection, a time limit, an       downloads, UploadFile, folders,
//      answer that is not JSON (Msg: the reason); also a          task calls
//      thickness that is no finite number (NewTaskEx, before
//      anything is sent)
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

// The discovery callback; it receives a dictionary made for it alone and owns it. It runs once
// per StartDiscover, on the service's discovery thread: about 6 s after the call (55 listening
// cycles; up to about a minute while datagrams keep coming), or sooner, with what was heard so
// far, when a later StartDiscover, SelectServerIp or the service's last Release ends the run.
// Those calls wait for it to return, so it must make none of them. An exception it raises is
// dropped. The boxes it receives are not used until the host selects one (SelectServerIp).
using TDiscoverNotifyProc = std::function<void(std::unique_ptr<TServerDict> AServerDict)>;

// The service interface, identifier IID_IOssIntf. Every operation runs on the calling thread,
// from any host thread; those that talk to the box block until it has answered or a limit has
// passed (see "How long a call blocks" above). The last Release waits for the start-up thread
// (at most a probe, the ARP listing and one box request), for a running discovery (about 1.1 s
// plus its callback), for the finish report in flight (at most 22 s) and for the remote-control
// channel's close.
class IOssIntf : public IInterface {
 public:
  // The box address held now, confirmed or not (the stored one that did not answer, say);
  // empty text when none is known. At once.
  virtual std::string GetServerIp() = 0;  // slot 3
  // True when port 8091 of `AIp` answers within 100 ms and the box there hands out a token:
  // that box is then confirmed. An address that answers is stored and held even when no token
  // comes; one that does not answer changes nothing. Ends a running discovery first (about
  // 1.1 s at most, plus its callback); then the probe and one box request.
  virtual bool SelectServerIp(const std::string& AIp) = 0;  // slot 4
  // Codes 0, 1, 4, 5, 6, 7, 17. Reads the whole file, then two box requests: the upload token
  // and the PUT of the file's bytes. With an empty file name it sends nothing and gives code 1
  // or 5: the test whether a box is confirmed (see "Finding the box").
  virtual void UploadFile(const std::string& AFileName, const std::string& ACustomPath,
                          const std::vector<std::string>* ATags, bool ACheckMd5, bool AOverride,
                          TOssResult& AResult) = 0;  // slot 5
  // Whether the box confirmed the notice; one box request, sent whether a box is located or not.
  virtual bool NotifyUploaded(const std::string& AUuid, const std::string& AFullPath,
                              bool AUploadSuccess) = 0;  // slot 6
  // Codes 0, 1, 2, 9 to 15, 17. One box request (the download token), then the transfer. The
  // path form asks the box for the file's identifier first: one box request more.
  virtual void DownloadFile(const std::string& AFileUuid, const std::string& ALocalFile,
                            bool ACheckMd5, TOssResult& AResult) = 0;  // slot 7
  virtual void DownloadFileByPath(const std::string& AFullPath, const std::string& ALocalFile,
                                  bool ACheckMd5, TOssResult& AResult) = 0;  // slot 8
  // The folders: codes 0, 1, 7, 15, 17; one box request each.
  virtual void ListPath(const std::string& AFullPath, TOssResult& AResult) = 0;    // slot 9
  virtual void MakeDir(const std::string& AFullPath, TOssResult& AResult) = 0;     // slot 10
  virtual void DeletePath(const std::string& AFullPath, TOssResult& AResult) = 0;  // slot 11
  // Listens for boxes; `AProc` gets what was heard, later, on the discovery thread (see
  // TDiscoverNotifyProc). Returns once a running discovery has ended (about 1.1 s at most, plus
  // its callback) and UDP port 7777 is bound; raises when it cannot be bound.
  virtual void StartDiscover(TDiscoverNotifyProc AProc) = 0;  // slot 12
  // The box's texts; empty text when no box is located or the box gives none. One box request.
  virtual std::string GetOrgCode() = 0;         // slot 13
  virtual std::string GetServiceVersion() = 0;  // slot 14
  // "19.11.05", at once.
  virtual std::string GetVersion() = 0;  // slot 15
  // Whether `AIp` is IPv4 text and its port `APort` accepts a TCP connection within 100 ms.
  virtual bool CheckServer(const std::string& AIp, int32_t APort) = 0;  // slot 16
  // The task calls: the access token's request (until one has succeeded), then one box
  // request; the task creation reads its whole file first. Codes: see TOssResult.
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
  // The load request, then the download of the task's file into the download area (two box
  // requests and the transfer; the download's codes then).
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
  // The finish reports (this and NotifyResultFinished) only queue the report and return at
  // once. The service's report thread sends each once: at most 7 s to connect (2 s of it to
  // resolve the name), 10 s without a byte, 22 s in all; the box's answer, or why the try
  // failed, goes to the debug output. Reports still queued at the last Release are dropped.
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
