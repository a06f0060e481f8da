// The simulated box's task lists, search and loading: "task/list", "task/search", "task/load".
//
// A page answers {"total", "pageNum", "pageSize", "list"} over the tasks that match: the list
// request's `desc` True reverses the order and both take `searchText` as a part of a task's
// name or uuid, letter case ignored (the list's other filters are accepted and select
// nothing). A load needs the access token and a task with a file; it marks the task loaded
// and answers with the identifier of the task's file, which the storage holds.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "SimBoxTasks.h"

namespace oss::test {

namespace {

using nlohmann::json;

std::string Lower(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

bool Matches(const json& ATask, const std::string& ASearch) {
  if (ASearch.empty()) return true;
  const std::string search = Lower(ASearch);
  for (const char* member : {"name", "uuid"}) {
    const json& value = ATask.contains(member) ? ATask[member] : json();
    if (value.is_string() && Lower(value.get<std::string>()).find(search) != std::string::npos)
      return true;
  }
  return false;
}

// A positive whole number of the query, or 0 when the member is missing or not one.
int PositiveParam(const TSimRequest& ARequest, const std::string& AName) {
  const std::string text = ARequest.Param(AName);
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  return std::stoi(text);
}

TSimAnswer Page(const TSimTasks& ATasks, const TSimRequest& ARequest, bool AMayReverse) {
  const int num = PositiveParam(ARequest, "pageNum");
  const int size = PositiveParam(ARequest, "pageSize");
  if (num == 0 || size == 0) return TSimAnswer::Envelope(1, "Invalid page");
  std::vector<json> found;
  for (json& task : ATasks.All())
    if (Matches(task, ARequest.Param("searchText"))) found.push_back(std::move(task));
  if (AMayReverse && ARequest.Param("desc") == "True") std::reverse(found.begin(), found.end());
  json list = json::array();
  const size_t first = static_cast<size_t>(num - 1) * static_cast<size_t>(size);
  for (size_t i = first; i < found.size() && i < first + static_cast<size_t>(size); ++i)
    list.push_back(found[i]);
  return TSimAnswer::Ok(
      {{"total", found.size()}, {"pageNum", num}, {"pageSize", size}, {"list", std::move(list)}});
}

TSimAnswer Load(TSimTasks& ATasks, const TSimRequest& ARequest) {
  // A box that hands out no token takes none either.
  if (ARequest.Param("accessToken").empty() || !ATasks.HasAccessToken(ARequest))
    return TSimAnswer::Envelope(1, "Invalid access token");
  const std::string uuid = ARequest.Param("uuid");
  std::string fileUuid;
  bool found = false;
  ATasks.Edit([&](std::vector<json>& ATaskList) {
    for (json& task : ATaskList) {
      if (task.value("uuid", "") != uuid) continue;
      found = true;
      fileUuid = task.value("fileUuid", "");
      if (!fileUuid.empty()) task["loaded"] = true;
      return;
    }
  });
  if (!found) return TSimAnswer::Envelope(1, "Task not found");
  if (fileUuid.empty()) return TSimAnswer::Envelope(1, "Task has no file");
  return TSimAnswer::Ok(fileUuid);
}

}  // namespace

void InstallTaskListRoutes(TSimTasks& ATasks) {
  TSimBox& box = ATasks.Box();
  box.Route("GET", "task/list",
            [&ATasks](const TSimRequest& r) { return Page(ATasks, r, true); });
  box.Route("GET", "task/search",
            [&ATasks](const TSimRequest& r) { return Page(ATasks, r, false); });
  box.Route("GET", "task/load", [&ATasks](const TSimRequest& r) { return Load(ATasks, r); });
}

}  // namespace oss::test
