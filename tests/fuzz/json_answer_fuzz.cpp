// A box answer through the JSON reader and the envelope test, then every reader and writer
// the service uses on it: nothing may crash, and what is written reads back the same.
#include <cstddef>
#include <cstdint>

#include "BoxRequest.h"
#include "FuzzSupport.h"
#include "JsonValue.h"

namespace {

using oss::TJsonValue;

// Reads a value the way the operations do, one level down at most per member.
void ReadAll(const TJsonValue& AValue) {
  for (const char* name : {"status", "msg", "data", "fileName", "downloadUrl", "md5", "uuid"}) {
    (void)AValue.GetText(name);
    (void)AValue.GetInt(name);
    (void)AValue.GetBool(name);
    (void)AValue.GetDouble(name);
    (void)AValue.HasMember(name);
    const TJsonValue member = AValue.GetValue(name);
    (void)member.AsText();
    (void)member.AsInt();
    (void)member.AsBool();
  }
  for (size_t i = 0; i < AValue.Size() && i < 8; ++i) (void)AValue.At(i).AsText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(oss::fuzz::TextOf(AData, ASize));
  const TJsonValue value = TJsonValue::Parse(text);
  try {
    (void)oss::box::IsEnvelopeOK(value);
    ReadAll(oss::box::EnvelopeData(oss::box::TReply{200, text}));
  } catch (const oss::box::TNotJsonError&) {
    oss::fuzz::Check(!value.HasValue(), "a parsed answer counted as not JSON");
  }
  if (!value.HasValue()) return 0;
  ReadAll(value);

  // One line, ASCII only, and read back it is the same value.
  const std::string line = value.Serialize();
  for (unsigned char c : line) oss::fuzz::Check(c >= 0x20 && c < 0x80, "serialised byte");
  const TJsonValue again = TJsonValue::Parse(line);
  oss::fuzz::Check(again.HasValue(), "serialised text does not parse");
  oss::fuzz::Check(again.Serialize() == line, "serialised text reads back otherwise");

  // Put into a result object as the operations do; at the cap that raises, never crashes.
  TJsonValue result = TJsonValue::NewObject();
  TJsonValue copy = value;
  try {
    result.PutValue("data", copy);
    // A member holding JSON null reads as no value.
    const std::string put = result.GetValue("data").Serialize();
    oss::fuzz::Check(put == (line == "null" ? "" : line), "put value differs");
  } catch (const std::length_error&) {
  }
  return 0;
}
