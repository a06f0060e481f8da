// The simulated box's upload requests: "oss/upload", which checks the body's signature and
// hands out a storage URL on port 9000 for a new file, and "oss/uploaded", which takes the
// notice of an upload's outcome. The PUT itself is the file store's (SimBoxStorage.h): the
// bytes it stores come back from a later download of the new file's identifier.
//
// Tests script the storage server's answer to the PUT of the next token (any status and body)
// or make the next token name a URL where nothing listens; they read what the box issued and
// the notices it received.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SimBox.h"

namespace oss::test {

class TSimUploads : public TSimPart {
 public:
  // One upload token the box handed out.
  struct TIssued {
    std::string Uuid;       // the new file's identifier
    std::string EntryPath;  // customPath joined with fileName
    std::string Url;        // the "uploadUrl" of the answer
    nlohmann::json Body;    // the token request's body
  };
  // One "oss/uploaded" notice as the box decoded it.
  struct TNotice {
    std::string Uuid;
    std::string FullPath;
    std::string UploadSuccess;  // the query text: "True" or "False"
    bool Known = false;         // whether the uuid is one the box handed out
  };

  // Installs the routes on `ABox`. Made by the box itself; tests reach it through `Of`.
  explicit TSimUploads(TSimBox& ABox);

  static TSimUploads& Of(const TSimBox& ABox);

  // The storage server answers the PUT of the next token handed out with `AAnswer` (once).
  void ScriptNextPut(TSimAnswer AAnswer);
  // The next token handed out names a port of the box where nothing listens.
  void RefuseNextPut();

  std::vector<TIssued> Issued() const;
  std::vector<TNotice> Notices() const;

  // The entry path the box gives `AFileName` in folder `ACustomPath` ("/" when empty).
  static std::string EntryPathOf(const std::string& ACustomPath, const std::string& AFileName);

 private:
  struct TState;
  std::shared_ptr<TState> FState;  // shared with the route handlers
};

}  // namespace oss::test
