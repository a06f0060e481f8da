// The simulated box's task commands: "task/move", "task/detail", "task/unload", "task/remove".
//
// Each needs the access token the box hands out and a task of the list by "uuid"; without
// either it answers with a refusal (an envelope whose "status" is not 0):
// - "task/move?...&index=N&relative=B": moves the task to place N of the list (B "True": N
//   places on from where it stands), kept within the list; `data` {"uuid", "index"}.
// - "task/detail?...&isBrief=B": `data` the task; with B "True" only its name and material.
// - "task/unload": marks the task as not loaded; `data` {"uuid", "loaded": false}.
// - "task/remove": takes the task off the list; no `data`.
#include <algorithm>

#include "SimBoxTasks.h"

namespace oss::test {

namespace {

using nlohmann::json;

// Whether a Boolean query value is one of the two texts the box reads, and which.
bool ReadBool(const TSimRequest& ARequest, const std::string& AName, bool& AValue) {
  const std::string text = ARequest.Param(AName);
  AValue = text == "True";
  return text == "True" || text == "False";
}

// Runs `AHandle` on a request that carries the token and names a task; refuses any other.
TSimHandler Guarded(
    TSimTasks& ATasks,
    std::function<TSimAnswer(const TSimRequest&, const std::string& AUuid)> AHandle) {
  return [&ATasks, AHandle = std::move(AHandle)](const TSimRequest& ARequest) {
    if (!ATasks.HasAccessToken(ARequest)) return TSimAnswer::Envelope(401, "invalid access token");
    const std::string uuid = ARequest.Param("uuid");
    if (!ATasks.Find(uuid)) return TSimAnswer::Envelope(404, "task not found");
    return AHandle(ARequest, uuid);
  };
}

TSimAnswer Move(TSimTasks& ATasks, const TSimRequest& ARequest, const std::string& AUuid) {
  bool relative = false;
  if (!ReadBool(ARequest, "relative", relative))
    return TSimAnswer::Envelope(400, "relative must be True or False");
  long long index = 0;
  try {
    index = std::stoll(ARequest.Param("index"));
  } catch (const std::exception&) {
    return TSimAnswer::Envelope(400, "index is not a number");
  }
  long long placed = -1;
  ATasks.Edit([&](std::vector<json>& AList) {
    auto it = std::find_if(AList.begin(), AList.end(),
                           [&](const json& t) { return t.value("uuid", "") == AUuid; });
    if (it == AList.end()) return;  // removed meanwhile
    const long long from = it - AList.begin();
    json task = std::move(*it);
    AList.erase(it);
    placed = std::clamp(relative ? from + index : index, 0LL, static_cast<long long>(AList.size()));
    AList.insert(AList.begin() + placed, std::move(task));
  });
  if (placed < 0) return TSimAnswer::Envelope(404, "task not found");
  return TSimAnswer::Ok({{"uuid", AUuid}, {"index", placed}});
}

TSimAnswer Detail(TSimTasks& ATasks, const TSimRequest& ARequest, const std::string& AUuid) {
  bool brief = false;
  if (!ReadBool(ARequest, "isBrief", brief))
    return TSimAnswer::Envelope(400, "isBrief must be True or False");
  const std::optional<json> task = ATasks.Find(AUuid);
  if (!task) return TSimAnswer::Envelope(404, "task not found");
  if (!brief) return TSimAnswer::Ok(*task);
  return TSimAnswer::Ok({{"uuid", AUuid},
                         {"name", task->value("name", "")},
                         {"material", task->value("material", "")}});
}

}  // namespace

void InstallTaskCommandRoutes(TSimTasks& ATasks) {
  TSimBox& box = ATasks.Box();
  box.Route("POST", "task/move",
            Guarded(ATasks, [&ATasks](const TSimRequest& r, const std::string& u) {
              return Move(ATasks, r, u);
            }));
  box.Route("POST", "task/detail",
            Guarded(ATasks, [&ATasks](const TSimRequest& r, const std::string& u) {
              return Detail(ATasks, r, u);
            }));
  box.Route("POST", "task/unload",
            Guarded(ATasks, [&ATasks](const TSimRequest&, const std::string& u) {
              bool found = false;
              ATasks.Edit([&](std::vector<json>& AList) {
                for (json& t : AList)
                  if (t.value("uuid", "") == u) {
                    t["loaded"] = false;
                    found = true;
                  }
              });
              if (!found) return TSimAnswer::Envelope(404, "task not found");
              return TSimAnswer::Ok({{"uuid", u}, {"loaded", false}});
            }));
  box.Route("POST", "task/remove",
            Guarded(ATasks, [&ATasks](const TSimRequest&, const std::string& u) {
              if (!ATasks.Remove(u)) return TSimAnswer::Envelope(404, "task not found");
              return TSimAnswer::Envelope(0, "OK");
            }));
}

}  // namespace oss::test
