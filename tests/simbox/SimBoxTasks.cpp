// The simulated box's task list and its demo tasks.
#include "SimBoxTasks.h"

#include <algorithm>
#include <stdexcept>

#include "SimBoxParts.h"
#include "SimBoxStorage.h"

namespace oss::test {

const std::vector<std::string>& TSimTasks::DemoUuids() {
  static const std::vector<std::string> uuids = {"task0000000000000000000000000001",
                                                 "task0000000000000000000000000002",
                                                 "task0000000000000000000000000003"};
  return uuids;
}

// The three arrays run in step with DemoUuids, so a new demo identifier needs an entry in each, or
// the loop reads past their ends.
TSimTasks::TSimTasks(TSimBox& ABox) : FBox(ABox) {
  TSimStorage& storage = TSimStorage::Of(ABox);
  const char* const names[] = {"bracket", "flange", "panel"};
  const char* const materials[] = {"steel", "aluminium", "steel"};
  const double thicknesses[] = {2.0, 1.5, 3.0};
  for (size_t i = 0; i < DemoUuids().size(); ++i) {
    // One digit is appended, so the file identifiers keep one length only for up to nine demo
    // tasks.
    const std::string fileUuid = "file000000000000000000000000000" + std::to_string(i + 1);
    const std::string fileName = std::string(names[i]) + ".dxf";
    storage.AddFile(fileUuid, TSimStorage::TFile::Of(
                                  fileName, "0\nSECTION\n2\nENTITIES\n999\n" + fileName + "\n"));
    FTasks.push_back({{"uuid", DemoUuids()[i]},
                      {"name", names[i]},
                      {"fileUuid", fileUuid},
                      {"fileName", fileName},
                      {"material", materials[i]},
                      {"thickness", thicknesses[i]},
                      {"amount", static_cast<int>(i + 1) * 5},
                      {"top", false},
                      {"tags", ""},
                      {"taskIdentifier", ""}});
  }
  // The installed handlers keep a reference to this object, so it must stay at its address for as
  // long as the box can call them.
  InstallTaskListRoutes(*this);
  InstallTaskCreateRoutes(*this);
  InstallTaskCommandRoutes(*this);
}

TSimTasks& TSimTasks::Of(const TSimBox& ABox) {
  TSimTasks* tasks = ABox.Part<TSimTasks>();
  if (!tasks) throw std::logic_error("simulated box without its task list");
  return *tasks;
}

// A task without a uuid counts as having an empty one, so it replaces an earlier task that lacks
// it too.
void TSimTasks::Put(nlohmann::json ATask) {
  const std::string uuid = ATask.value("uuid", "");
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& t : FTasks) {
    if (t.value("uuid", "") == uuid) {
      t = std::move(ATask);
      return;
    }
  }
  FTasks.push_back(std::move(ATask));
}

// Returns a copy, because a reference into the list could change or dangle once the lock is
// released.
std::optional<nlohmann::json> TSimTasks::Find(const std::string& AUuid) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& t : FTasks)
    if (t.value("uuid", "") == AUuid) return t;
  return std::nullopt;
}

bool TSimTasks::Remove(const std::string& AUuid) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find_if(FTasks.begin(), FTasks.end(),
                         [&](const nlohmann::json& t) { return t.value("uuid", "") == AUuid; });
  if (it == FTasks.end()) return false;
  FTasks.erase(it);
  return true;
}

std::vector<nlohmann::json> TSimTasks::All() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTasks;
}

// The mutex is not recursive, so `AEdit` must not call Put, Find, Remove, All or Edit on this
// object. If it throws, the changes made so far stay.
void TSimTasks::Edit(const std::function<void(std::vector<nlohmann::json>&)>& AEdit) {
  std::lock_guard<std::mutex> lock(FLock);
  AEdit(FTasks);
}

// A request without the parameter is refused even when the box's token is empty, whereas an empty
// value that is present matches such a token.
bool TSimTasks::HasAccessToken(const TSimRequest& ARequest) const {
  return ARequest.HasParam("accessToken") && ARequest.Param("accessToken") == FBox.Token();
}

// The constructor finishes, routes included, before AddPart gets the object, so nothing it runs
// can rely on `Of`.
void InstallTaskRoutes(TSimBox& ABox) { ABox.AddPart(std::make_unique<TSimTasks>(ABox)); }

}  // namespace oss::test
