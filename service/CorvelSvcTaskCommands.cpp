// Task commands on one task of the box's list, named by its uuid: move, detail, unload and
// remove.
#include "BoxCommand.h"
#include "DebugOutput.h"

namespace oss {

namespace {

// The box's hosts know this text, its spelling included.
constexpr const char* kNoRequestMsg = "Can not abtain network resource from system.";

// The query members that follow "uuid" and "accessToken".
using TMoreQuery = std::function<void(box::TQuery& AQuery)>;

// `ANeedsData`: success needs a `data` value and hands it to the host; otherwise the envelope
// test alone decides and the host gets an empty object.
void TaskOutcome(bool ANeedsData, const box::TReply& AReply, TOssResult& AResult) {
  if (AReply.Status != 200) {
    TCorvelSvc::SetResult(15, AReply.Text, TJsonValue::NewObject(), AResult);
    return;
  }
  const TJsonValue json = TJsonValue::Parse(AReply.Text);
  const bool passed = box::IsEnvelopeOK(json);
  // A JSON null reads as no value.
  const TJsonValue data = ANeedsData ? json.GetValue("data") : TJsonValue::NewObject();
  if (!passed || !data.HasValue()) {
    TCorvelSvc::SetResult(15, json.GetText("msg"), TJsonValue::NewObject(), AResult);
    return;
  }
  TCorvelSvc::SetResult(0, "", data, AResult);
}

TCorvelSvc::TBoxCommand TaskCommand(TCorvelSvc& ASvc, const char* APath, const std::string& AUuid,
                                    bool ANeedsData, TMoreQuery AMore = nullptr) {
  TCorvelSvc::TBoxCommand command;
  command.NoRequestMsg = kNoRequestMsg;
  command.ContentType = box::TContentType::Json;
  // Identifiers go in as they stand; the token may be empty text, and is sent so.
  command.Target = [&ASvc, APath, &AUuid, more = std::move(AMore)] {
    box::TQuery query;
    query.Id("uuid", AUuid).Id("accessToken", ASvc.GetAccessToken());
    if (more) more(query);
    return APath + query.Str();
  };
  command.Outcome = [ANeedsData](const box::TReply& AReply, TOssResult& AResult) {
    TaskOutcome(ANeedsData, AReply, AResult);
  };
  return command;
}

}  // namespace

void TCorvelSvc::MoveTask(const std::string& AUuid, int32_t AIndex, bool ARelative,
                          TOssResult& AResult) {
  platform::NoteThreadEntry();
  RunBoxCommand(TaskCommand(*this, "task/move", AUuid, true,
                            [AIndex, ARelative](box::TQuery& AQuery) {
                              AQuery.Int("index", AIndex).Bool("relative", ARelative);
                            }),
                AResult);
}

void TCorvelSvc::GetTaskDetail(const std::string& AUuid, bool AIsBrief, TOssResult& AResult) {
  platform::NoteThreadEntry();
  RunBoxCommand(TaskCommand(*this, "task/detail", AUuid, true,
                            [AIsBrief](box::TQuery& AQuery) { AQuery.Bool("isBrief", AIsBrief); }),
                AResult);
}

void TCorvelSvc::UnloadTask(const std::string& AUuid, TOssResult& AResult) {
  platform::NoteThreadEntry();
  // The box's unload only; a task file that a load wrote stays on disk.
  RunBoxCommand(TaskCommand(*this, "task/unload", AUuid, false), AResult);
}

void TCorvelSvc::RemoveTask(const std::string& AUuid, TOssResult& AResult) {
  platform::NoteThreadEntry();
  RunBoxCommand(TaskCommand(*this, "task/remove", AUuid, false), AResult);
}

}  // namespace oss
