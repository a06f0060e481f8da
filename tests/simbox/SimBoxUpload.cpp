/*
 * Answers the two requests around a file upload: one checks the signed body and hands out an
 * address to PUT the file to, the other takes the client's notice of how that went. A fresh uuid
 * ties them together: it is part of the address, the storage is told to expect it, and a notice
 * counts as known only if it names one. Tests queue answers or a refused connection for coming
 * PUTs, and read back what was issued and notified. The handlers and these calls share one state
 * under one lock.
 */
#include "SimBoxUpload.h"

#include <cstdio>
#include <stdexcept>

#include "SimBoxParts.h"
#include "SimBoxStorage.h"

namespace oss::test {

namespace {
// A port of the box's address where nothing listens: a connection there is refused.
constexpr int kRefusingPort = 9;
}  // namespace

// The handlers hold this state by shared pointer, so it lives as long as any of them does.
struct TSimUploads::TState {
  mutable std::mutex Lock;
  uint64_t Counter = 0;
  std::deque<TSimAnswer> PutScripts;
  // A flag and not a count: two calls before the next upload request refuse one PUT.
  bool RefuseNext = false;
  std::set<std::string> EntryPaths;  // files stored so far, for "override"
  std::set<std::string> Uuids;
  std::vector<TIssued> Issued;
  std::vector<TNotice> Notices;
};

TSimUploads::TSimUploads(TSimBox& ABox) : FState(std::make_shared<TState>()) {
  const std::shared_ptr<TState> state = FState;
  TSimBox* box = &ABox;

  ABox.Route("POST", "oss/upload", [state, box](const TSimRequest& ARequest) {
    const nlohmann::json body = ARequest.BodyJson();
    if (!body.is_object()) return TSimAnswer::Envelope(400, "request body is not a JSON object");
    // The signature is checked before the other members, so a badly signed body gets 401 whatever
    // else it lacks.
    if (!body.contains("signature") || !body["signature"].is_string() ||
        body["signature"].get<std::string>() != TSimStorage::UploadSignature(body))
      return TSimAnswer::Envelope(401, "signature mismatch");
    if (!body.contains("fileName") || !body["fileName"].is_string() ||
        body["fileName"].get<std::string>().empty())
      return TSimAnswer::Envelope(400, "fileName missing");
    const std::string fileName = body["fileName"].get<std::string>();
    const std::string customPath = body.contains("customPath") && body["customPath"].is_string()
                                       ? body["customPath"].get<std::string>()
                                       : std::string("/");
    // Only a JSON true overrides; the text "true" counts as false.
    const bool override =
        body.contains("override") && body["override"].is_boolean() && body["override"].get<bool>();
    const std::string entry = EntryPathOf(customPath, fileName);

    std::optional<TSimAnswer> putScript;
    bool refuse = false;
    TIssued issued;
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      // This return comes before the counter, the scripts and the refusal are touched, so they
      // stay for the next accepted request.
      if (!override && state->EntryPaths.count(entry))
        return TSimAnswer::Envelope(1, "File already exists.");
      // The prefix's 6 characters and 26 padded digits make 32, plus the closing null; counter 1
      // gives 25 zeros and a 1.
      char uuid[33];
      std::snprintf(uuid, sizeof uuid, "a11ced%026llu",
                    static_cast<unsigned long long>(++state->Counter));
      issued.Uuid = uuid;
      issued.EntryPath = entry;
      issued.Body = body;
      if (!state->PutScripts.empty()) {
        putScript = std::move(state->PutScripts.front());
        state->PutScripts.pop_front();
      }
      // One request can take both a script and the refusal; the refusal then decides the address.
      refuse = state->RefuseNext;
      state->RefuseNext = false;
    }
    const std::string path = TSimStorage::StoragePath(issued.Uuid);
    issued.Url = refuse ? "http://" + box->Ip() + ":" + std::to_string(kRefusingPort) + "/" + path
                        : box->StorageUrl(path) +
                              "?sig=" + body["signature"].get<std::string>().substr(0, 8);
    // The script and the expected upload are set before the answer reveals the address, so the PUT
    // cannot arrive ahead of them.
    if (putScript) box->Script("PUT", path, std::move(*putScript), 1, kSimStoragePort);
    TSimStorage::Of(*box).ExpectUpload(issued.Uuid, fileName);
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      // The path counts as taken once an address is issued, before any bytes arrive.
      state->EntryPaths.insert(entry);
      state->Uuids.insert(issued.Uuid);
      state->Issued.push_back(issued);
    }
    return TSimAnswer::Ok(
        {{"uploadUrl", issued.Url}, {"uuid", issued.Uuid}, {"entryFullPath", issued.EntryPath}});
  });

  ABox.Route("POST", "oss/uploaded", [state](const TSimRequest& ARequest) {
    TNotice notice;
    notice.Uuid = ARequest.Param("uuid");
    notice.FullPath = ARequest.Param("fullPath");
    notice.UploadSuccess = ARequest.Param("uploadSuccess");
    std::lock_guard<std::mutex> lock(state->Lock);
    notice.Known = state->Uuids.count(notice.Uuid) > 0;
    // Recorded before the refusal below, so tests see notices with unknown uuids too.
    state->Notices.push_back(notice);
    if (!notice.Known) return TSimAnswer::Envelope(404, "file not found");
    return TSimAnswer::Envelope(0, "OK");  // no "data": the notice has no payload
  });
}

TSimUploads& TSimUploads::Of(const TSimBox& ABox) {
  TSimUploads* uploads = ABox.Part<TSimUploads>();
  if (!uploads) throw std::logic_error("simulated box without upload requests");
  return *uploads;
}

// Scripts queue up, and each accepted upload request takes the oldest for its own storage path.
void TSimUploads::ScriptNextPut(TSimAnswer AAnswer) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->PutScripts.push_back(std::move(AAnswer));
}

// Acts on the next accepted upload request, not on an address already issued.
void TSimUploads::RefuseNextPut() {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->RefuseNext = true;
}

std::vector<TSimUploads::TIssued> TSimUploads::Issued() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Issued;
}

std::vector<TSimUploads::TNotice> TSimUploads::Notices() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Notices;
}

// Puts one slash at each end of a folder that lacks it: "parts" and "a.dxf" give "/parts/a.dxf",
// and an empty folder gives "/a.dxf".
std::string TSimUploads::EntryPathOf(const std::string& ACustomPath, const std::string& AFileName) {
  std::string folder = ACustomPath.empty() ? std::string("/") : ACustomPath;
  if (folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';
  return folder + AFileName;
}

void InstallUploadRoutes(TSimBox& ABox) { ABox.AddPart(std::make_unique<TSimUploads>(ABox)); }

}  // namespace oss::test
