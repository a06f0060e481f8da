// Commands on the box's folders: ls, mkdir, rm.
#include "CommandTable.h"

namespace osshost {

namespace {

using TFolderCall = void (oss::IOssIntf::*)(const std::string&, oss::TOssResult&);

// NAME PATH: the result record, exit status 0 on success.
TCommand FolderCommand(const char* AName, TFolderCall ACall) {
  const std::string name = AName;
  return {name + " PATH", 1,
          [name, ACall](const TArgs& AArgs) -> TAction {
            const TOptions opts = ParseOptions(AArgs, {});
            if (opts.Positional.size() != 1) throw TUsageError(name + " takes one PATH");
            const std::string path = opts.Positional[0];
            return [path, ACall](oss::IOssIntf& s) {
              oss::TOssResult result;
              (s.*ACall)(path, result);
              return PrintResult(result);
            };
          },
          true};
}

}  // namespace

void AddFolderCommands(TCommandTable& ATable) {
  ATable["ls"] = FolderCommand("ls", &oss::IOssIntf::ListPath);
  ATable["mkdir"] = FolderCommand("mkdir", &oss::IOssIntf::MakeDir);
  // Removes the folder with everything in it.
  ATable["rm"] = FolderCommand("rm", &oss::IOssIntf::DeletePath);
}

}  // namespace osshost
