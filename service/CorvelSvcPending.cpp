// Operations whose requests this build does not carry yet. Each answers as a failure without
// sending anything: code 17 with a message naming the operation, false, or nothing queued.
#include "DebugOutput.h"
#include "uOss.h"

namespace oss {

namespace {
[[maybe_unused]] void NotAvailable(const char* AName, TOssResult& AResult) {
  platform::NoteThreadEntry();
  TCorvelSvc::SetResult(17, std::string(AName) + " is not available in this build.",
                        TJsonValue::NewObject(), AResult);
}
}  // namespace


// Finish reports.

void TCorvelSvc::NotifyResultFinished(const std::string&, const std::string&, int32_t) {}
void TCorvelSvc::NotifyPartFinished(const std::string&, const std::string&, const std::string&) {}

}  // namespace oss
