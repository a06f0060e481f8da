// The service object behind every call of the host: it owns the settings object, the start-up
// thread that locates the box, the discovery thread when one runs, the access-token cache,
// the finish-report queue with its thread and the remote-control channel, and turns the
// operations of `IOssIntf` into requests to the box.
//
// Its definitions are split by concern: CorvelSvc.cpp (life cycle and local operations),
// CorvelSvcLocate.cpp (locating the box), CorvelSvcRequests.cpp (the request pattern and the
// text requests), CorvelSvcTokens.cpp (signed transfer tokens), CorvelSvcDownload.cpp (file
// download), CorvelSvcUpload.cpp, CorvelSvcFolders.cpp, CorvelSvcTaskCommands.cpp (with the
// shape they share in CorvelSvcBoxCommand.cpp), CorvelSvcTaskLists.cpp,
// CorvelSvcTaskCreate.cpp, CorvelSvcTaskResults.cpp, CorvelSvcReports.cpp and
// CorvelSvcRemote.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OssIntf.h"

namespace oss {

namespace platform {
class THttpRequest;
class TEndHook;
}

class TOssConfig;
class TDiscoverThread;

// The message of code 1, shared by every operation that needs a located box.
inline constexpr const char* kNotReadyMsg =
    "Can not connect to corvel, please check network status or whether corvel is running!";

// The finish reports' queue, record and thread (Fifo.h, TaskFinishInfo.h, NotifyFinishThread.h).
template <class T>
class TFifo;
class TTaskFinishInfo;
class TNotifyFinishThread;

class TCorvelSvc final : public IOssIntf {
 public:
  // A new service with one reference that the caller owns. Making the settings object reads
  // the stored address on this thread (raising when it cannot be read); the start-up thread
  // then starts.
  static TCorvelSvc* NewService();
  TCorvelSvc(const TCorvelSvc&) = delete;
  TCorvelSvc& operator=(const TCorvelSvc&) = delete;

  // IInterface
  int32_t QueryInterface(const TGUID& AIid, void** AObj) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IOssIntf
  std::string GetServerIp() override;
  bool SelectServerIp(const std::string& AIp) override;
  void UploadFile(const std::string& AFileName, const std::string& ACustomPath,
                  const std::vector<std::string>* ATags, bool ACheckMd5, bool AOverride,
                  TOssResult& AResult) override;
  bool NotifyUploaded(const std::string& AUuid, const std::string& AFullPath,
                      bool AUploadSuccess) override;
  void DownloadFile(const std::string& AFileUuid, const std::string& ALocalFile, bool ACheckMd5,
                    TOssResult& AResult) override;
  void DownloadFileByPath(const std::string& AFullPath, const std::string& ALocalFile,
                          bool ACheckMd5, TOssResult& AResult) override;
  void ListPath(const std::string& AFullPath, TOssResult& AResult) override;
  void MakeDir(const std::string& AFullPath, TOssResult& AResult) override;
  void DeletePath(const std::string& AFullPath, TOssResult& AResult) override;
  void StartDiscover(TDiscoverNotifyProc AProc) override;
  std::string GetOrgCode() override;
  std::string GetServiceVersion() override;
  std::string GetVersion() override;
  bool CheckServer(const std::string& AIp, int32_t APort) override;
  void NewTaskEx(const std::string& AFileName, const std::string& ATaskName,
                 const std::string& ATaskIdentifier, const std::string& ATaskTags, int32_t AAmount,
                 bool ATop, const std::string& AMaterial, double AThickness,
                 TOssResult& AResult) override;
  void ResolveTask(const std::string& AUuid, std::unique_ptr<TTaskResultList> AResults,
                   TOssResult& AResult) override;
  void GetTaskDetail(const std::string& AUuid, bool AIsBrief, TOssResult& AResult) override;
  void MoveTask(const std::string& AUuid, int32_t AIndex, bool ARelative,
                TOssResult& AResult) override;
  void NotifyResultFinished(const std::string& ATaskUUID, const std::string& AResultGUID,
                            int32_t ATimeTaken) override;
  void GetTaskList(int32_t APageSize, int32_t APageNum, TOssResult& AResult) override;
  void GetTaskListEx(int32_t APageSize, int32_t APageNum, uint8_t ACategory, bool AAscending,
                     const std::string& ASearchText, bool AAssignedToMe, bool AIsTubeTask,
                     TOssResult& AResult) override;
  void LoadTask(const std::string& AUuid, bool AForceConsume, TOssResult& AResult) override;
  void UnloadTask(const std::string& AUuid, TOssResult& AResult) override;
  void RemoveTask(const std::string& AUuid, TOssResult& AResult) override;
  void SearchTask(const std::string& ASearchText, int32_t APageSize, int32_t APageNum,
                  TOssResult& AResult) override;
  bool StartRemoteControl() override;
  bool StopRemoteControl() override;
  void NotifyPartFinished(const std::string& ATaskUUID, const std::string& AResultGUID,
                          const std::string& APartGuid) override;
  void NewTask(const std::string& AFileName, const std::string& ATaskName, bool ATop,
               TOssResult& AResult) override;

  // Internal operations: the service's own parts call them, and so do its tests.

  // The settings object (owned; lives as long as the service).
  TOssConfig& Config() const { return *FOssConfig; }

  // Locating the box.
  void LocateServer();

  // The request pattern and the text requests.
  bool IsResponseOK(const TJsonValue& AJson) const;
  static void SetResult(int32_t ACode, const std::string& AMsg, TJsonValue AData,
                        TOssResult& AResult);
  std::string GetAccessToken();
  // The first two steps of most box operations: code 1 unless a box is confirmed, then a
  // request object, code 7 with `ANoRequestMsg` when none can be made. Null when either step
  // has filled the result.
  std::unique_ptr<platform::THttpRequest> OpenBoxRequest(const char* ANoRequestMsg,
                                                         TOssResult& AResult);
  bool ProbeToken(const std::string& AIp);
  std::string GetRcToken();

  // Signed transfer tokens.
  bool GetDownloadToken(const std::string& AFileUuid, TDownloadToken& AToken);
  bool GetUploadToken(const std::string& AFileName, const std::string& AMd5,
                      const std::string& ACustomPath, const std::vector<std::string>* ATags,
                      bool AOverride, TUploadToken& AToken);
  void MakeDownloadSignature(const TJsonValue& ABody, std::string& ASignature) const;
  void MakeUploadSignature(const TJsonValue& ABody, std::string& ASignature) const;
  static void ReadFileWithMd5(const std::string& AFileName, std::vector<uint8_t>& ABytes,
                              bool ACalcMd5, std::string& AMd5);

  // File download.
  bool FindUuid(const std::string& AFullPath, std::string& AFileUuid);
  std::string GetDownloadDir(const std::string& AFileUuid);
  std::string RewriteDownloadUrl(const std::string& AUrl) const;

  // File upload.
  // Whether the file at `AFileName` must be refused: missing, not a regular file, or larger
  // than 200000000 bytes. The second form also gives the size that passed.
  static bool CheckUploadFile(const std::string& AFileName);
  static bool CheckUploadFile(const std::string& AFileName, uint64_t& ASize);
  // Reads the file that passed the check with `ASize` bytes into `ABytes` (and, when asked,
  // its digest text into `AMd5`); false, with both empty, unless exactly `ASize` bytes were
  // there to read.
  static bool ReadUploadFile(const std::string& AFileName, uint64_t ASize,
                             std::vector<uint8_t>& ABytes, bool ACalcMd5, std::string& AMd5);

  // Folder operations and task commands.
  // What one of these commands sends and how it reads the answer (BoxCommand.h).
  struct TBoxCommand;
  // The shape all of them share: `Ready` (code 1), a request object (code 7 with the
  // command's text), then, with every failure of the base exception class turned into code
  // 17, the command's URL, one POST and the command's reading of the answer.
  void RunBoxCommand(const TBoxCommand& ACommand, TOssResult& AResult);

  // Task lists, search and loading.
  // What one of their requests sends and makes of the box's `data` (defined with them).
  struct TTaskListRequest;
  // Their one shape: code 1 unless ready, code 7 without a request object, then one GET of
  // the task API; status 200 with a passing envelope and a `data` value hands that value on,
  // another status-200 answer gives code 15, any other status 16 (each the request's prefix
  // and the answer's whole text), and a failure on the way 17.
  void RequestTaskList(const TTaskListRequest& ARequest, TOssResult& AResult);

  // Task creation and task results.
  // The number repair of the new-task body: ".," ".)" and ".}" get a 0 after the point, outside
  // JSON string literals only, so that no text value changes.
  static std::string FixFloatText(std::string AText);
  // The results text: {"results":[...]}, one object per element in list order. The list is
  // released here, also when the building fails; without a list it raises.
  static std::string ResultsToJson(std::unique_ptr<TTaskResultList> AResults);

  // Finish reports.
  // The queue of reports not yet sent (owned; lives as long as the service).
  TFifo<TTaskFinishInfo>& TaskFinishFIFO() const { return *FTaskFinishFIFO; }
  // Queues `AInfo` and makes the report thread if there is none yet. Raises only when the push
  // fails (nothing is queued then); when no thread can be made the report stays queued for
  // the next report's try, and a debug line says why.
  void QueueFinishReport(std::unique_ptr<TTaskFinishInfo> AInfo);

 private:
  TCorvelSvc();
  ~TCorvelSvc();

  // One of the three text requests of the box: `data` as text, or empty text.
  std::string RequestText(const std::string& APath);
  // Stops the running discovery, if any, and waits until its callback has returned.
  void StopDiscover();
  // Stops the service's threads, as its release and the library's end do: waits for the
  // start-up thread, closes the remote-control channel, ends the discovery (its callback
  // runs once more) and then the report thread, after the report in flight. The service
  // stays usable for calls that need no thread of its own; the reports still queued stay
  // unsent. Blocks for as long as those take, each bounded by its time limits.
  void EndThreads();

  std::atomic<uint32_t> FRefCount{0};
  std::unique_ptr<TOssConfig> FOssConfig;

  std::mutex FTokenLock;  // short; never held while a request is in flight
  std::string FAccessToken;

  std::mutex FDiscoverLock;  // serialises starting and stopping discovery
  std::unique_ptr<TDiscoverThread> FDiscoverThread;

  // Ready when the start-up thread is done with this object; the destructor waits for it, so
  // that a service is never freed under its start-up thread.
  std::future<void> FInitDone;

  // Finish reports: the queue, and the report thread made by the first report.
  std::unique_ptr<TFifo<TTaskFinishInfo>> FTaskFinishFIFO;
  std::mutex FTaskFinishLock;  // makes the report thread at most once
  std::unique_ptr<TNotifyFinishThread> FTaskFinishThread;

  // Remote control: the channel.
  std::mutex FRcLock;                            // one start or stop of the channel at a time
  std::unique_ptr<class TRcService> FRcService;  // made by the first StartRemoteControl

  // Ends the threads when the library ends first; made last, released first.
  std::unique_ptr<platform::TEndHook> FEndHook;
};

}  // namespace oss
