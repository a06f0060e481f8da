// The repair of number texts in a task's body: whatever the text, it never crashes, and JSON
// as the serialiser writes it (texts from the host included) passes through unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "JsonValue.h"
#include "uOss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(oss::fuzz::TextOf(AData, ASize));
  (void)oss::TCorvelSvc::FixFloatText(text);

  // The input as a text value of a body, as a task's name or material would stand there.
  oss::TJsonValue body = oss::TJsonValue::NewObject();
  body.PutText("taskName", text);
  body.PutDouble("thickness", 2.5);
  const std::string line = body.Serialize();
  oss::fuzz::Check(oss::TCorvelSvc::FixFloatText(line) == line, "a text value was altered");

  const oss::TJsonValue parsed = oss::TJsonValue::Parse(text);
  if (parsed.HasValue()) {
    const std::string again = parsed.Serialize();
    oss::fuzz::Check(oss::TCorvelSvc::FixFloatText(again) == again, "serialised JSON was altered");
  }
  return 0;
}
