// Commands that read the box's task list and load a task: tasks, tasks-ex, search, load.
// Each prints the result record; a page size or number of 0 or less asks for the defaults.
#include <cstdint>

#include "CommandTable.h"

namespace osshost {

namespace {

struct TPage {
  int32_t Size = 0;
  int32_t Num = 0;
};

// The optional SIZE NUM pair at `AFirst` of the positional arguments: both or neither.
TPage OptionalPage(const std::vector<std::string>& APositional, size_t AFirst, const char* AUsage) {
  if (APositional.size() == AFirst) return {};
  if (APositional.size() != AFirst + 2) throw TUsageError(AUsage);
  return {ParseInt(APositional[AFirst], "SIZE"), ParseInt(APositional[AFirst + 1], "NUM")};
}

// tasks [SIZE NUM]
TAction ParseTasks(const TArgs& AArgs) {
  const TOptions opts = ParseOptions(AArgs, {});
  const TPage page = OptionalPage(opts.Positional, 0, "tasks takes [SIZE NUM]");
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    s.GetTaskList(page.Size, page.Num, result);
    return PrintResult(result);
  };
}

// tasks-ex SIZE NUM CATEGORY [--asc] [--search TEXT] [--mine] [--tube]
TAction ParseTasksEx(const TArgs& AArgs) {
  const TOptions opts = ParseOptions(AArgs, {"--asc", "--mine", "--tube"}, {"--search"});
  if (opts.Positional.size() != 3) throw TUsageError("tasks-ex takes SIZE NUM CATEGORY");
  const TPage page{ParseInt(opts.Positional[0], "SIZE"), ParseInt(opts.Positional[1], "NUM")};
  const int32_t category = ParseInt(opts.Positional[2], "CATEGORY");
  if (category < 0 || category > 255)
    throw TUsageError("CATEGORY must lie from 0 to 255, not " + opts.Positional[2]);
  const bool ascending = opts.Has("--asc");
  const std::string search = opts.Value("--search");
  const bool mine = opts.Has("--mine");
  const bool tube = opts.Has("--tube");
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    s.GetTaskListEx(page.Size, page.Num, static_cast<uint8_t>(category), ascending, search, mine,
                    tube, result);
    return PrintResult(result);
  };
}

// search TEXT [SIZE NUM]
TAction ParseSearch(const TArgs& AArgs) {
  const TOptions opts = ParseOptions(AArgs, {});
  if (opts.Positional.empty()) throw TUsageError("search takes TEXT [SIZE NUM]");
  const TPage page = OptionalPage(opts.Positional, 1, "search takes TEXT [SIZE NUM]");
  const std::string text = opts.Positional[0];
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    s.SearchTask(text, page.Size, page.Num, result);
    return PrintResult(result);
  };
}

// load UUID [--force]: the task's file lands in the download area.
TAction ParseLoad(const TArgs& AArgs) {
  const TOptions opts = ParseOptions(AArgs, {"--force"});
  if (opts.Positional.size() != 1) throw TUsageError("load takes UUID");
  const std::string uuid = opts.Positional[0];
  const bool force = opts.Has("--force");
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    s.LoadTask(uuid, force, result);
    return PrintResult(result);
  };
}

}  // namespace

void AddTaskListCommands(TCommandTable& ATable) {
  ATable["tasks"] = {"tasks [SIZE NUM]", 0, ParseTasks, true};
  ATable["tasks-ex"] = {"tasks-ex SIZE NUM CATEGORY [--asc] [--search TEXT] [--mine] [--tube]", 3,
                        ParseTasksEx, true};
  ATable["search"] = {"search TEXT [SIZE NUM]", 1, ParseSearch, true};
  ATable["load"] = {"load UUID [--force]", 1, ParseLoad, true};
}

}  // namespace osshost
