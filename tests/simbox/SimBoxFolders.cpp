// The simulated box's folder tree: "view/list", "view/mkdir", "view/delete".
#include "SimBoxFolders.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "SimBoxParts.h"

namespace oss::test {

namespace {

// "/a/b" for "a/b", "/a/b/" and "/a/b"; "/" for the root; empty text for an empty path.
std::string Normalise(std::string APath) {
  // Empty stays distinct from the root, so that callers can refuse it; "//" becomes "/".
  if (APath.empty()) return {};
  if (APath.front() != '/') APath.insert(APath.begin(), '/');
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

std::string ParentOf(const std::string& APath) {
  // Expects a normalised path, whose leading "/" guarantees a match. "/a/b" gives "/a", "/a" gives
  // "/", and "/" gives itself, which is why loops that climb need a stop of their own.
  const size_t slash = APath.find_last_of('/');
  return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

// Whether `APath` lies below folder `AFolder`.
bool IsBelow(const std::string& APath, const std::string& AFolder) {
  // The added "/" keeps "/ab" from counting as below "/a". A folder is not below itself.
  const std::string prefix = AFolder == "/" ? AFolder : AFolder + "/";
  return APath.size() > prefix.size() && APath.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

struct TSimFolders::TState {
  std::mutex Lock;
  std::map<std::string, bool> Entries{{"/", true}};  // normalised path -> is a folder

  // Under the lock.
  void Add(const std::string& APath, bool AIsDir) {
    // Climbs to the nearest entry that exists, so "/a/b/c" in an empty tree adds "/a/b" and "/a".
    // The loop ends because the root is there from the start and `Delete` refuses it.
    for (std::string p = ParentOf(APath); !Entries.count(p); p = ParentOf(p)) Entries[p] = true;
    Entries[APath] = AIsDir;
  }
  bool Is(const std::string& APath, bool AIsDir) {
    std::lock_guard<std::mutex> lock(Lock);
    auto it = Entries.find(Normalise(APath));
    return it != Entries.end() && it->second == AIsDir;
  }

  TSimAnswer List(const TSimRequest& ARequest) {
    const std::string path = Normalise(ARequest.Param("fullPath"));
    std::lock_guard<std::mutex> lock(Lock);
    auto it = Entries.find(path);
    if (it == Entries.end() || !it->second) return TSimAnswer::Envelope(404, "path not found");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [p, isDir] : Entries) {
      // The map is flat, so the whole of it is scanned and only direct children are kept: for
      // "/a", "/a/b" passes but "/a/b/c" has the parent "/a/b".
      if (!IsBelow(p, path) || ParentOf(p) != path) continue;
      list.push_back(
          {{"name", p.substr(p.find_last_of('/') + 1)}, {"fullPath", p}, {"isDir", isDir}});
    }
    return TSimAnswer::Ok(std::move(list));
  }

  TSimAnswer MakeDir(const TSimRequest& ARequest) {
    const std::string path = Normalise(ARequest.Param("fullPath"));
    if (path.empty()) return TSimAnswer::Envelope(400, "fullPath is empty");
    std::lock_guard<std::mutex> lock(Lock);
    // Checks the path and each level up to the root before anything is added, so a refusal leaves
    // the tree unchanged. With a file "/a/f", making "/a/f/x" is refused at the second step.
    for (std::string p = path;; p = ParentOf(p)) {
      auto it = Entries.find(p);
      if (it != Entries.end() && !it->second)
        return TSimAnswer::Envelope(409, "a file stands in the way");
      if (p == "/") break;
    }
    if (Entries.count(path)) return TSimAnswer::Ok(false);
    Add(path, true);
    return TSimAnswer::Ok(true);
  }

  TSimAnswer Delete(const TSimRequest& ARequest) {
    const std::string path = Normalise(ARequest.Param("fullPath"));
    if (path.empty()) return TSimAnswer::Envelope(400, "fullPath is empty");
    if (path == "/") return TSimAnswer::Envelope(403, "the root cannot be removed");
    std::lock_guard<std::mutex> lock(Lock);
    auto it = Entries.find(path);
    if (it == Entries.end()) return TSimAnswer::Envelope(404, "path not found");
    bool holdsEntries = false;
    for (const auto& entry : Entries) holdsEntries = holdsEntries || IsBelow(entry.first, path);
    // Any text other than exactly "true", a missing parameter included, counts as no.
    if (holdsEntries && ARequest.Param("removeDir") != "true")
      return TSimAnswer::Envelope(409, "folder is not empty");
    // `IsBelow` leaves out the path itself, so its own entry goes separately from those below it.
    Entries.erase(it);
    std::erase_if(Entries, [&](const auto& AEntry) { return IsBelow(AEntry.first, path); });
    return TSimAnswer::Ok(path);
  }
};

TSimFolders::TSimFolders(TSimBox& ABox) : FState(std::make_shared<TState>()) {
  AddFile(kDemoFile);
  // The handlers hold the state, not `this`, so they stay valid after this object has gone.
  const std::shared_ptr<TState> state = FState;
  ABox.Route("POST", "view/list", [state](const TSimRequest& r) { return state->List(r); });
  ABox.Route("POST", "view/mkdir", [state](const TSimRequest& r) { return state->MakeDir(r); });
  ABox.Route("POST", "view/delete", [state](const TSimRequest& r) { return state->Delete(r); });
}

TSimFolders& TSimFolders::Of(const TSimBox& ABox) {
  TSimFolders* folders = ABox.Part<TSimFolders>();
  if (!folders) throw std::logic_error("simulated box without its folder tree");
  return *folders;
}

void TSimFolders::AddFolder(const std::string& APath) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  if (const std::string p = Normalise(APath); !p.empty()) FState->Add(p, true);
}

void TSimFolders::AddFile(const std::string& APath) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  // The root must remain a folder, so it is ignored here along with an empty path. An entry
  // already at the path changes its kind.
  if (const std::string p = Normalise(APath); !p.empty() && p != "/") FState->Add(p, false);
}

bool TSimFolders::HasFolder(const std::string& APath) const { return FState->Is(APath, true); }
bool TSimFolders::HasFile(const std::string& APath) const { return FState->Is(APath, false); }

void InstallFolderRoutes(TSimBox& ABox) { ABox.AddPart(std::make_unique<TSimFolders>(ABox)); }

}  // namespace oss::test
