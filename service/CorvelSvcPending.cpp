// Operations whose requests this build does not carry yet. Each answers as a failure without
// sending anything: code 17 with a message naming the operation, false, or nothing queued.
#include "DebugOutput.h"
#include "uOss.h"

namespace oss {

namespace {
// Fills the caller's result record for the operations below that have one: code 17, a message
// built from the name passed in, such as "MoveTask is not available in this build.", and an empty
// JSON object as data. Arguments are not looked at and readiness is not tested, so the answer is
// the same whether or not a box is located. Operations without a result record return false
// directly. The attribute keeps the compiler quiet when no definition here calls the helper.
[[maybe_unused]] void NotAvailable(const char* AName, TOssResult& AResult) {
  platform::NoteThreadEntry();
  TCorvelSvc::SetResult(17, std::string(AName) + " is not available in this build.",
                        TJsonValue::NewObject(), AResult);
}
}  // namespace

// File upload.

void TCorvelSvc::UploadFile(const std::string&, const std::string&, const std::vector<std::string>*,
                            bool, bool, TOssResult& AResult) {
  // The list pointer is never dereferenced, so null is as good as a list here.
  NotAvailable("UploadFile", AResult);
}
// With no result record to fill, false is the whole answer.
bool TCorvelSvc::NotifyUploaded(const std::string&, const std::string&, bool) { return false; }

// Folder operations and task commands.

void TCorvelSvc::ListPath(const std::string&, TOssResult& AResult) {
  NotAvailable("ListPath", AResult);
}
void TCorvelSvc::MakeDir(const std::string&, TOssResult& AResult) {
  NotAvailable("MakeDir", AResult);
}
void TCorvelSvc::DeletePath(const std::string&, TOssResult& AResult) {
  NotAvailable("DeletePath", AResult);
}
void TCorvelSvc::GetTaskDetail(const std::string&, bool, TOssResult& AResult) {
  NotAvailable("GetTaskDetail", AResult);
}
void TCorvelSvc::MoveTask(const std::string&, int32_t, bool, TOssResult& AResult) {
  NotAvailable("MoveTask", AResult);
}
void TCorvelSvc::UnloadTask(const std::string&, TOssResult& AResult) {
  NotAvailable("UnloadTask", AResult);
}
void TCorvelSvc::RemoveTask(const std::string&, TOssResult& AResult) {
  NotAvailable("RemoveTask", AResult);
}

// Task lists, search and loading.

void TCorvelSvc::GetTaskList(int32_t, int32_t, TOssResult& AResult) {
  NotAvailable("GetTaskList", AResult);
}
// Page size, page number and category are not range-checked; zero or negative values get the same
// code 17.
void TCorvelSvc::GetTaskListEx(int32_t, int32_t, uint8_t, bool, const std::string&, bool, bool,
                               TOssResult& AResult) {
  NotAvailable("GetTaskListEx", AResult);
}
void TCorvelSvc::SearchTask(const std::string&, int32_t, int32_t, TOssResult& AResult) {
  NotAvailable("SearchTask", AResult);
}
void TCorvelSvc::LoadTask(const std::string&, bool, TOssResult& AResult) {
  NotAvailable("LoadTask", AResult);
}

// Task creation and task results.

void TCorvelSvc::NewTaskEx(const std::string&, const std::string&, const std::string&,
                           const std::string&, int32_t, bool, const std::string&, double,
                           TOssResult& AResult) {
  // The task file is not opened, so a missing one also gives code 17.
  NotAvailable("NewTaskEx", AResult);
}
void TCorvelSvc::NewTask(const std::string&, const std::string&, bool, TOssResult& AResult) {
  // Answers under its own name instead of forwarding to NewTaskEx, so the message names the
  // operation the host called.
  NotAvailable("NewTask", AResult);
}
// The list is taken by value: ownership passes in, and it is freed unread although the call fails.
void TCorvelSvc::ResolveTask(const std::string&, std::unique_ptr<TTaskResultList>,
                             TOssResult& AResult) {
  NotAvailable("ResolveTask", AResult);
}

// Remote control.

bool TCorvelSvc::StartRemoteControl() { return false; }
// Touches neither the channel object nor its lock.
bool TCorvelSvc::StopRemoteControl() { return false; }

}  // namespace oss
