// Commands that download stored files: download, download-path.
#include "CommandTable.h"

namespace osshost {

namespace {

// download UUID|PATH [LOCAL] [--md5]: the result record, exit status 0 on success.
TAction ParseDownload(const TArgs& AArgs, bool AByPath) {
  const TOptions opts = ParseOptions(AArgs, {"--md5"});
  // Needed besides the table's minimum of one argument: "download --md5" meets that minimum yet
  // names no file.
  if (opts.Positional.empty() || opts.Positional.size() > 2)
    throw TUsageError(AByPath ? "download-path takes PATH [LOCAL]" : "download takes UUID [LOCAL]");
  const std::string id = opts.Positional[0];
  const std::string local = opts.Positional.size() > 1 ? opts.Positional[1] : "";
  const bool md5 = opts.Has("--md5");
  // Captures copies, because the action runs after this function and its locals are gone.
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    if (AByPath)
      s.DownloadFileByPath(id, local, md5, result);
    else
      s.DownloadFile(id, local, md5, result);
    return PrintResult(result);
  };
}

}  // namespace

// Both commands share one parser; the flag picks the service call and the usage text. The closing
// `true` makes each wait for a box first.
void AddDownloadCommands(TCommandTable& ATable) {
  ATable["download"] = {"download UUID [LOCAL] [--md5]", 1,
                        [](const TArgs& a) { return ParseDownload(a, false); }, true};
  ATable["download-path"] = {"download-path PATH [LOCAL] [--md5]", 1,
                             [](const TArgs& a) { return ParseDownload(a, true); }, true};
}

}  // namespace osshost
