// Folder operations on the box's file tree: list, create and delete a folder.
#include "BoxCommand.h"
#include "DebugOutput.h"

namespace oss {

namespace {

// The first two lose the last letter of "network"; the box's hosts know these texts.
constexpr const char* kNoRequestListMsg = "Can not obtain networ resource from system.";
constexpr const char* kNoRequestDeleteMsg = "Can not obtain network resource from system.";
constexpr const char* kMakeDirRefusedMsg = "Unknown Server error!";
constexpr const char* kNoDataMsg = "The answer of corvel holds no data.";

// What an answer that passes the envelope test must carry, and what success hands back.
enum class TFolderSuccess {
  Listing,   // any `data` value, handed to the host as it stands
  AnyData,   // any `data` value; an empty object for the host
  TrueData,  // `data` the Boolean true; false is the box's refusal
};

struct TFolderOp {
  const char* Path;
  const char* NoRequestMsg;
  const char* FailPrefix;  // the answer's whole text follows it
  TFolderSuccess Success;
};

constexpr TFolderOp kListOp{"view/list", kNoRequestListMsg,
                            "List path fails due to server error. response is ",
                            TFolderSuccess::Listing};
constexpr TFolderOp kMakeDirOp{"view/mkdir", kNoRequestListMsg,
                               "Create folder fails due to server error. response is ",
                               TFolderSuccess::TrueData};
constexpr TFolderOp kDeleteOp{"view/delete", kNoRequestDeleteMsg,
                              "Remove folder fails due to server error. response is ",
                              TFolderSuccess::AnyData};

void FolderOutcome(const TFolderOp& AOp, const box::TReply& AReply, TOssResult& AResult) {
  const auto fail = [&] {
    TCorvelSvc::SetResult(15, AOp.FailPrefix + AReply.Text, TJsonValue::NewObject(), AResult);
  };
  if (AReply.Status != 200) return fail();
  const TJsonValue json = TJsonValue::Parse(AReply.Text);
  if (!box::IsEnvelopeOK(json)) return fail();
  // A JSON null reads as no value.
  const TJsonValue data = json.GetValue("data");
  switch (AOp.Success) {
    case TFolderSuccess::Listing:
      if (!data.HasValue()) return fail();
      return TCorvelSvc::SetResult(0, "OK", data, AResult);
    case TFolderSuccess::AnyData:
      if (!data.HasValue()) return fail();
      return TCorvelSvc::SetResult(0, "OK", TJsonValue::NewObject(), AResult);
    case TFolderSuccess::TrueData:
      if (!data.HasValue())
        return TCorvelSvc::SetResult(17, kNoDataMsg, TJsonValue::NewObject(), AResult);
      if (!data.IsBoolean()) return fail();
      if (!data.AsBool())
        return TCorvelSvc::SetResult(15, kMakeDirRefusedMsg, TJsonValue::NewObject(), AResult);
      return TCorvelSvc::SetResult(0, "OK", TJsonValue::NewObject(), AResult);
  }
}

TCorvelSvc::TBoxCommand FolderCommand(const TFolderOp& AOp, box::TQuery AQuery) {
  TCorvelSvc::TBoxCommand command;
  command.NoRequestMsg = AOp.NoRequestMsg;
  command.Target = [path = AOp.Path, query = std::move(AQuery)] {
    return std::string(path) + query.Str();
  };
  command.Outcome = [&AOp](const box::TReply& AReply, TOssResult& AResult) {
    FolderOutcome(AOp, AReply, AResult);
  };
  return command;
}

}  // namespace

void TCorvelSvc::ListPath(const std::string& AFullPath, TOssResult& AResult) {
  platform::NoteThreadEntry();
  RunBoxCommand(FolderCommand(kListOp, box::TQuery().Text("fullPath", AFullPath)), AResult);
}

void TCorvelSvc::MakeDir(const std::string& AFullPath, TOssResult& AResult) {
  platform::NoteThreadEntry();
  RunBoxCommand(FolderCommand(kMakeDirOp, box::TQuery().Text("fullPath", AFullPath)), AResult);
}

void TCorvelSvc::DeletePath(const std::string& AFullPath, TOssResult& AResult) {
  platform::NoteThreadEntry();
  // The path is not tested: an empty one is sent as it is and the box decides. "removeDir" is
  // the box's literal, not the True/False of the other Boolean values.
  RunBoxCommand(
      FolderCommand(kDeleteOp, box::TQuery().Text("fullPath", AFullPath).Raw("removeDir", "true")),
      AResult);
}

}  // namespace oss
