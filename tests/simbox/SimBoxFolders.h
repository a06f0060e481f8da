// The simulated box's folder tree: "view/list", "view/mkdir" and "view/delete" over a small
// tree kept in memory, which starts with the demo folder and its file.
//
// Paths are the box's: "/" is the root, a path is named from it with "/" between names; a
// path given without its leading "/" or with a trailing one means the same entry.
// - "view/list?fullPath=P": the entries right under folder P, by name, each
//   {"name", "fullPath", "isDir"}; an unknown P is refused.
// - "view/mkdir?fullPath=P": makes P and the folders above it; `data` true when made, false
//   when P stands already; an empty P or a file in the way is refused.
// - "view/delete?fullPath=P&removeDir=B": removes P and, for a folder, all below it; a folder
//   that holds entries only with B "true". An empty P, the root and an unknown P are refused.
// A refusal is an envelope with a "status" other than 0 and a "msg" that says why.
#pragma once

#include <memory>
#include <string>

#include "SimBox.h"

namespace oss::test {

class TSimFolders : public TSimPart {
 public:
  // A folder that every box holds from the start, with one file in it.
  static constexpr const char* kDemoFolder = "/demo";
  static constexpr const char* kDemoFile = "/demo/readme.txt";

  // Installs the routes on `ABox`. Made by the box itself; tests reach it through `Of`.
  explicit TSimFolders(TSimBox& ABox);

  static TSimFolders& Of(const TSimBox& ABox);

  // Adds a folder or a file entry, with the folders above it.
  void AddFolder(const std::string& APath);
  void AddFile(const std::string& APath);
  bool HasFolder(const std::string& APath) const;
  bool HasFile(const std::string& APath) const;

 private:
  struct TState;
  std::shared_ptr<TState> FState;  // shared with the route handlers
};

}  // namespace oss::test
