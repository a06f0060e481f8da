// Commands that store files on the box: upload, notify-uploaded.
#include "CommandTable.h"

namespace osshost {

namespace {

// upload FILE [--path P] [--tag T]... [--md5] [--override]: the result record, exit status 0
// on success. Each --tag is one line of the tag list, in the order given.
TAction ParseUpload(const TArgs& AArgs) {
  const TOptions opts = ParseOptions(AArgs, {"--md5", "--override"}, {"--path", "--tag"});
  if (opts.Positional.size() != 1) throw TUsageError("upload takes one FILE");
  const std::string file = opts.Positional[0];
  const std::string path = opts.Value("--path");
  const std::vector<std::string> tags = opts.All("--tag");
  const bool md5 = opts.Has("--md5");
  const bool override = opts.Has("--override");
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    s.UploadFile(file, path, &tags, md5, override, result);
    return PrintResult(result);
  };
}

// notify-uploaded UUID PATH true|false: "true" when the box confirmed the notice.
TAction ParseNotifyUploaded(const TArgs& AArgs) {
  const TOptions opts = ParseOptions(AArgs, {});
  if (opts.Positional.size() != 3) throw TUsageError("notify-uploaded takes UUID PATH true|false");
  const std::string& flag = opts.Positional[2];
  if (flag != "true" && flag != "false")
    throw TUsageError("notify-uploaded: the outcome must be true or false, not \"" + flag + "\"");
  const std::string uuid = opts.Positional[0];
  const std::string path = opts.Positional[1];
  const bool success = flag == "true";
  return [=](oss::IOssIntf& s) { return PrintFlag(s.NotifyUploaded(uuid, path, success)); };
}

}  // namespace

void AddUploadCommands(TCommandTable& ATable) {
  ATable["upload"] = {"upload FILE [--path P] [--tag T]... [--md5] [--override]", 1, ParseUpload,
                      true};
  ATable["notify-uploaded"] = {"notify-uploaded UUID PATH true|false", 3, ParseNotifyUploaded,
                               true};
}

}  // namespace osshost
