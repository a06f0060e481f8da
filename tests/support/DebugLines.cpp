/*
 * Installs a debug sink that appends lines to a list under a lock; WaitFor polls that list through
 * WaitUntil, so the sink has nobody to wake.
 */
#include "DebugLines.h"

#include <string_view>

#include "DebugOutput.h"
#include "TestSupport.h"

namespace oss::test {

TDebugLines::TDebugLines() {
  platform::SetDebugSink([this](std::string_view ALine) {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.emplace_back(ALine);
  });
}

TDebugLines::~TDebugLines() { platform::SetDebugSink({}); }

std::vector<std::string> TDebugLines::Lines() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLines;
}

void TDebugLines::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FLines.clear();
}

std::string TDebugLines::WaitFor(const std::string& APrefix,
                                 std::chrono::milliseconds ATimeout) const {
  std::string found;
  WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(FLock);
        // There is no break, so a later match replaces an earlier one: with lines "a1" and "a2",
        // prefix "a" gives "a2".
        for (const std::string& line : FLines)
          if (line.rfind(APrefix, 0) == 0) found = line;
        return !found.empty();
      },
      ATimeout);
  return found;
}

}  // namespace oss::test
