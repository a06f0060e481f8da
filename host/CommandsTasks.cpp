// Commands on one task of the box's list: task-move, task-detail, task-unload, task-remove.
#include "CommandTable.h"

namespace osshost {

namespace {

// Gives the action that runs `ACall` with a fresh record and prints it.
TAction Printing(std::function<void(oss::IOssIntf&, oss::TOssResult&)> ACall) {
  return [ACall = std::move(ACall)](oss::IOssIntf& s) {
    oss::TOssResult result;
    ACall(s, result);
    return PrintResult(result);
  };
}

// The positional arguments of `AArgs`, exactly `ACount` of them.
TOptions Exactly(const TArgs& AArgs, size_t ACount, const std::set<std::string>& AFlags,
                 const char* AUsage) {
  TOptions opts = ParseOptions(AArgs, AFlags);
  if (opts.Positional.size() != ACount) throw TUsageError(AUsage);
  return opts;
}

using TTaskCall = void (oss::IOssIntf::*)(const std::string&, oss::TOssResult&);

// NAME UUID for the commands that take nothing else.
TCommand UuidCommand(const char* AName, TTaskCall ACall) {
  const std::string usage = std::string(AName) + " UUID";
  return {usage, 1,
          [usage, ACall](const TArgs& AArgs) {
            const std::string uuid =
                Exactly(AArgs, 1, {}, (usage + " takes one UUID").c_str()).Positional[0];
            return Printing(
                [uuid, ACall](oss::IOssIntf& s, oss::TOssResult& r) { (s.*ACall)(uuid, r); });
          },
          true};
}

}  // namespace

void AddTaskCommands(TCommandTable& ATable) {
  // INDEX is the place in the list, or with --relative the number of places to move by.
  ATable["task-move"] = {"task-move UUID INDEX [--relative]", 2,
                         [](const TArgs& AArgs) {
                           const TOptions opts = Exactly(AArgs, 2, {"--relative"},
                                                         "task-move takes UUID INDEX [--relative]");
                           const std::string uuid = opts.Positional[0];
                           const int32_t index = ParseInt(opts.Positional[1], "INDEX");
                           const bool relative = opts.Has("--relative");
                           return Printing([=](oss::IOssIntf& s, oss::TOssResult& r) {
                             s.MoveTask(uuid, index, relative, r);
                           });
                         },
                         true};
  ATable["task-detail"] = {"task-detail UUID [--brief]", 1,
                           [](const TArgs& AArgs) {
                             const TOptions opts =
                                 Exactly(AArgs, 1, {"--brief"}, "task-detail takes UUID [--brief]");
                             const std::string uuid = opts.Positional[0];
                             const bool brief = opts.Has("--brief");
                             return Printing([=](oss::IOssIntf& s, oss::TOssResult& r) {
                               s.GetTaskDetail(uuid, brief, r);
                             });
                           },
                           true};
  ATable["task-unload"] = UuidCommand("task-unload", &oss::IOssIntf::UnloadTask);
  ATable["task-remove"] = UuidCommand("task-remove", &oss::IOssIntf::RemoveTask);
}

}  // namespace osshost
