// Task creation: a local task file, Base64-encoded into one JSON body together with the
// task's attributes and the access token, posted to "task/newTask".
//
// The task file may be large and the body carries it whole, so the body is built around the
// encoded file instead of through the JSON tree: the file is read a piece at a time and its
// Base64 text written once, in its escaped form, into a buffer with room before and after it;
// the serialised members are then written into that room, and the body is sent from the
// buffer where it stands. At its peak the operation holds that one text and a piece of the
// file.
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Base64.h"
#include "BoxRequest.h"
#include "DebugOutput.h"
#include "FileName.h"
#include "FileRead.h"
#include "HttpFactory.h"
#include "uDll.h"
#include "uOss.h"

namespace oss {

namespace {

constexpr const char* kNoFileMsg = "Can not found task file.";
constexpr const char* kNoRequestMsg = "Can not obtain network resource from system.";
constexpr const char* kCannotReadMsg = "Can not open task file.";
constexpr const char* kBadAnswerMsg = "Can not resolve result.";

constexpr const char* kContentMember = "fileContent";
// Read and encoded a whole number of lines at a time, so that every piece breaks its lines
// where the whole text would.
constexpr size_t kReadPiece = platform::kBase64LineBytes * 4096;

// The task file's escaped Base64 text, read and encoded a piece at a time, in a buffer that
// holds `ARoom` characters before the text, and room for as many after it, for the rest of the
// body. Raises what reading raises, std::bad_alloc when the text cannot be held.
std::string EncodeTaskFile(const std::string& AFileName, size_t ARoom) {
  platform::TRegularFileReader file(AFileName);
  std::string text;
  text.reserve(2 * ARoom +
               platform::Base64EncodedLength(file.Size(), platform::TBase64Break::JsonEscaped));
  text.resize(ARoom);
  std::vector<uint8_t> piece(kReadPiece);
  for (size_t n; (n = file.Read(piece.data(), piece.size())) > 0;)
    platform::Base64Append(piece.data(), n, platform::TBase64Break::JsonEscaped, text);
  return text;
}

// Makes the whole body of `ABuffer` (from EncodeTaskFile with `ARoom`) and gives it as a view
// into the buffer: the serialised members, whose "fileContent" holds empty text, are written
// around the file's text, the part before it into the room before it. A part longer than the
// room (a very long token) costs one move of the text. The member's name cannot stand followed
// by `":"` anywhere but as the member itself: inside a JSON string every quotation mark is
// escaped.
std::string_view JoinBody(const std::string& AMembers, size_t ARoom, std::string& ABuffer) {
  const std::string key = std::string("\"") + kContentMember + "\":\"";
  const size_t at = AMembers.find(key);
  if (at == std::string::npos) throw std::logic_error("The task body holds no file content.");
  const size_t split = at + key.size();
  ABuffer.append(AMembers, split, std::string::npos);
  if (split > ARoom) {
    ABuffer.replace(0, ARoom, AMembers, 0, split);
    return ABuffer;
  }
  const size_t start = ARoom - split;
  AMembers.copy(ABuffer.data() + start, split);
  return std::string_view(ABuffer).substr(start);
}

// The refusal of a thickness that JSON cannot carry as a number (it would go out as null).
std::string NonFiniteThicknessMsg(double AThickness) {
  const char* value = std::isnan(AThickness) ? "nan" : std::signbit(AThickness) ? "-inf" : "inf";
  return std::string("The thickness ") + value + " is not a finite number; the task was not sent.";
}

}  // namespace

std::string TCorvelSvc::FixFloatText(std::string AText) {
  // Where a 0 goes in: after a point directly before ",", ")" or "}" outside string literals.
  // Inserting it never makes a new such place, so one scan does all three replacements.
  std::vector<size_t> points;
  bool inString = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character, a quotation mark among them
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '.' && i + 1 < AText.size() &&
               (AText[i + 1] == ',' || AText[i + 1] == ')' || AText[i + 1] == '}')) {
      points.push_back(i + 1);
    }
  }
  if (points.empty()) return AText;
  std::string fixed;
  fixed.reserve(AText.size() + points.size());
  size_t from = 0;
  for (const size_t at : points) {
    fixed.append(AText, from, at - from).push_back('0');
    from = at;
  }
  fixed.append(AText, from, std::string::npos);
  return fixed;
}

void TCorvelSvc::NewTaskEx(const std::string& AFileName, const std::string& ATaskName,
                           const std::string& ATaskIdentifier, const std::string& ATaskTags,
                           int32_t AAmount, bool ATop, const std::string& AMaterial,
                           double AThickness, TOssResult& AResult) {
  platform::NoteThreadEntry();
  if (!FOssConfig->Ready()) {
    SetResult(1, kNotReadyMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  if (!std::isfinite(AThickness)) {
    SetResult(17, NonFiniteThicknessMsg(AThickness), TJsonValue::NewObject(), AResult);
    return;
  }
  if (!platform::IsRegularFile(AFileName)) {
    SetResult(2, kNoFileMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  auto request = CreateXmlHttp();
  if (!request) {
    SetResult(7, kNoRequestMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  const std::string url = box::FormUrl(FOssConfig->Addr(), "task/newTask");

  const std::string fileName = platform::FileNamePart(AFileName);
  TJsonValue body = TJsonValue::NewObject();
  body.PutText("fileName", fileName);
  body.PutBool("fileEncoded", true);
  body.PutInt("amount", AAmount);

  // Room for the other members at their worst escaping (6 characters a byte), their names
  // and numbers, and a token of ordinary length; a longer token costs one more copy.
  const size_t room = 6 * (fileName.size() + ATaskName.size() + ATaskIdentifier.size() +
                           ATaskTags.size() + AMaterial.size()) +
                      1024;
  std::string content;
  try {
    content = EncodeTaskFile(AFileName, room);
  } catch (const std::exception&) {
    SetResult(2, kCannotReadMsg, TJsonValue::NewObject(), AResult);
    return;
  }
  body.PutText(kContentMember, "");  // the encoded file joins the serialised text below

  body.PutText("taskName", ATaskName);
  body.PutText("taskIdentifier", ATaskIdentifier);
  body.PutText("taskTags", ATaskTags);
  body.PutText("material", AMaterial);
  body.PutDouble("thickness", AThickness);
  body.PutText("accessToken", GetAccessToken());
  body.PutBool("top", ATop);
  TJsonValue details = TJsonValue::NewObject();
  body.PutValue("taskDetails", details);

  try {
    const std::string_view whole = JoinBody(FixFloatText(body.Serialize()), room, content);
    body = TJsonValue();
    const box::TReply reply = box::Exchange(*request, "POST", url, box::TContentType::Json, whole);
    content = std::string();
    if (reply.Status != 200) {
      SetResult(15, reply.Text, TJsonValue::NewObject(), AResult);
      return;
    }
    bool passed = false;
    TJsonValue data;
    std::string msg;
    try {
      const TJsonValue json = TJsonValue::Parse(reply.Text);
      passed = box::IsEnvelopeOK(json);
      data = json.GetValue("data");
      msg = json.GetText("msg");
    } catch (...) {
      // Whatever went wrong with the answer, the box's outcome is unknown.
      SetResult(7, kBadAnswerMsg, TJsonValue::NewObject(), AResult);
      return;
    }
    if (passed && data.HasValue())
      SetResult(0, "", data, AResult);
    else
      SetResult(15, msg, TJsonValue::NewObject(), AResult);
  } catch (const std::exception& e) {
    SetResult(17, e.what(), TJsonValue::NewObject(), AResult);
  }
}

void TCorvelSvc::NewTask(const std::string& AFileName, const std::string& ATaskName, bool ATop,
                         TOssResult& AResult) {
  NewTaskEx(AFileName, ATaskName, "", "", 1, ATop, "", 0.0, AResult);
}

}  // namespace oss
