// Commands that report finished work: finish-part, finish-result.
#include <chrono>
#include <iostream>
#include <thread>

#include "CommandTable.h"

namespace osshost {

namespace {

// The service sends reports from a thread of its own and drops those still unsent when the
// process ends, so the command waits this long before it returns.
constexpr int32_t kDefaultWaitMs = 2000;

// finish-part TASK RESULT PART / finish-result TASK RESULT SECONDS, each with [--wait MS]:
// queues the report, prints "queued" and gives the report thread time to send it. The
// outcome is written to the debug output only.
TAction ParseReport(const TArgs& AArgs, bool APart) {
  const TOptions opts = ParseOptions(AArgs, {}, {"--wait"});
  if (opts.Positional.size() != 3)
    throw TUsageError(APart ? "finish-part takes TASK RESULT PART"
                            : "finish-result takes TASK RESULT SECONDS");
  const std::string task = opts.Positional[0];
  const std::string result = opts.Positional[1];
  const std::string part = APart ? opts.Positional[2] : "";
  const int32_t seconds = APart ? 0 : ParseInt(opts.Positional[2], "SECONDS");
  const int32_t waitMs =
      opts.Values.count("--wait") ? ParseInt(opts.Value("--wait"), "--wait") : kDefaultWaitMs;
  if (waitMs < 0) throw TUsageError("--wait must not be negative");
  return [=](oss::IOssIntf& s) {
    if (APart)
      s.NotifyPartFinished(task, result, part);
    else
      s.NotifyResultFinished(task, result, seconds);
    std::cout << "queued" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return 0;
  };
}

}  // namespace

void AddReportCommands(TCommandTable& ATable) {
  ATable["finish-part"] = {"finish-part TASK RESULT PART [--wait MS]", 3,
                           [](const TArgs& a) { return ParseReport(a, true); }, true};
  ATable["finish-result"] = {"finish-result TASK RESULT SECONDS [--wait MS]", 3,
                             [](const TArgs& a) { return ParseReport(a, false); }, true};
}

}  // namespace osshost
