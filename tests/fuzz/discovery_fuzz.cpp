// A discovery datagram's payload: counted only when its "appName" is exactly "corvel".
#include <cstddef>
#include <cstdint>
#include <string>

#include "DiscoverThread.h"
#include "FuzzSupport.h"
#include "JsonValue.h"
#include "Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The listener reads at most 1024 bytes of a datagram.
  const std::string_view payload = oss::fuzz::TextOf(AData, ASize < 1024 ? ASize : 1024);
  std::string name = "stale";
  const bool counted = oss::ReadAnnouncement(payload, name);
  if (!counted) oss::fuzz::Check(name.empty(), "a name without an announcement");
  if (counted) {
    const oss::TJsonValue json = oss::TJsonValue::Parse(oss::platform::TrimControls(payload));
    oss::fuzz::Check(json.GetText("appName") == "corvel", "counted another application");
    oss::fuzz::Check(json.GetText("nickName") == name, "display name");
  }
  return 0;
}
