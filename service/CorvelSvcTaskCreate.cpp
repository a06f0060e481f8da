// Task creation: a local task file, Base64-encoded into one JSON body together with the
// task's attributes and the access token, posted to "task/newTask".
//
// The task file may be large and the body carries it whole, so the body is built around the
// encoded file instead of through the JSON tree: the file's Base64 text is written once, in
// its escaped form, into a buffer with room for the other members, and the serialised members
// are then joined around it in place. At its peak the operation holds the file's bytes and
// that one text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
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
// Base64 lines: 76 characters, that is 57 input bytes each.
constexpr size_t kLineChars = 76;
constexpr size_t kLineBytes = 57;
// Encoded a whole number of lines at a time, so that every piece breaks its lines where the
// whole text would.
constexpr size_t kEncodeChunk = kLineBytes * 1024;

// The length of the Base64 text of `ALength` bytes inside a JSON string: each CR LF pair
// after a full line is written as the four characters \r\n.
size_t EscapedBase64Length(size_t ALength) {
  const size_t chars = (ALength + 2) / 3 * 4;
  return chars + chars / kLineChars * 4;
}

// Appends the Base64 text of the bytes as it stands inside a JSON string. Base64 holds no
// character that JSON escapes but the line breaks.
void AppendJsonBase64(const uint8_t* AData, size_t ALength, std::string& AOut) {
  for (size_t at = 0; at < ALength; at += kEncodeChunk) {
    const std::string part =
        platform::Base64Encode(AData + at, std::min(kEncodeChunk, ALength - at));
    for (size_t from = 0; from < part.size();) {
      const size_t lineEnd = part.find("\r\n", from);
      if (lineEnd == std::string::npos) {
        AOut.append(part, from, std::string::npos);
        break;
      }
      AOut.append(part, from, lineEnd - from).append("\\r\\n");
      from = lineEnd + 2;
    }
  }
}

// The task file's escaped Base64 text in a buffer with `ARoom` characters to spare for the
// rest of the body. The file's bytes are freed before it returns. Raises what reading raises.
std::string EncodeTaskFile(const std::string& AFileName, size_t ARoom) {
  std::string text;
  const std::vector<uint8_t> bytes = platform::ReadRegularFile(AFileName);
  text.reserve(EscapedBase64Length(bytes.size()) + ARoom);
  AppendJsonBase64(bytes.data(), bytes.size(), text);
  return text;
}

// Makes `AContent` (the escaped file text) the whole body: the serialised members, whose
// "fileContent" holds empty text, are joined around it. The member's name cannot stand
// followed by `":"` anywhere but as the member itself: inside a JSON string every quotation
// mark is escaped.
void JoinBody(const std::string& AMembers, std::string& AContent) {
  const std::string key = std::string("\"") + kContentMember + "\":\"";
  const size_t at = AMembers.find(key);
  if (at == std::string::npos) throw std::logic_error("The task body holds no file content.");
  const size_t split = at + key.size();
  AContent.insert(0, AMembers, 0, split);
  AContent.append(AMembers, split, std::string::npos);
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
    JoinBody(FixFloatText(body.Serialize()), content);
    body = TJsonValue();
    const box::TReply reply =
        box::Exchange(*request, "POST", url, box::TContentType::Json, content);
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
