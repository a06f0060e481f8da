// The simulated box's task list: the tasks it keeps, shared by the task requests of the
// box's other files (lists and search, loading, creation, commands, results).
//
// Each task is a JSON object with at least "uuid" (its identifier) and "fileUuid" (the
// identifier of its task file in the box's storage, when it has one). The box starts with a
// few demo tasks whose files are stored, so that loading one downloads real bytes.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "SimBox.h"

namespace oss::test {

class TSimTasks : public TSimPart {
 public:
  // Identifiers of the demo tasks the box starts with, in list order.
  static const std::vector<std::string>& DemoUuids();

  // Adds the demo tasks and installs the task routes on `ABox`. Made by the box itself;
  // tests reach it through `Of`.
  explicit TSimTasks(TSimBox& ABox);

  static TSimTasks& Of(const TSimBox& ABox);

  // Adds `ATask` (an object with "uuid") at the end, or replaces the task of that uuid.
  void Put(nlohmann::json ATask);
  // A copy of the task, if the box has it.
  std::optional<nlohmann::json> Find(const std::string& AUuid) const;
  bool Remove(const std::string& AUuid);
  // Copies of all tasks, in list order.
  std::vector<nlohmann::json> All() const;
  // Runs `AEdit` on the list under the store's lock (for moves and other edits in place).
  void Edit(const std::function<void(std::vector<nlohmann::json>&)>& AEdit);

  // Whether the request's "accessToken" query value is the token the box hands out.
  bool HasAccessToken(const TSimRequest& ARequest) const;

  TSimBox& Box() const { return FBox; }

 private:
  TSimBox& FBox;
  mutable std::mutex FLock;
  std::vector<nlohmann::json> FTasks;
};

// The groups of task requests, each in a file of its own; `TSimTasks` installs them.
void InstallTaskListRoutes(TSimTasks& ATasks);     // "task/list", "task/search", "task/load"
void InstallTaskCreateRoutes(TSimTasks& ATasks);   // "task/newTask", "task/resolve"
void InstallTaskCommandRoutes(TSimTasks& ATasks);  // "task/move", "task/detail", "task/unload",
                                                   // "task/remove"

}  // namespace oss::test
