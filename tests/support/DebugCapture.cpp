#include "DebugCapture.h"

#include <string_view>

#include "DebugOutput.h"

namespace oss::test {

TDebugCapture::TDebugCapture() {
  platform::SetDebugSink([this](std::string_view ALine) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.emplace_back(ALine);
    }
    FChanged.notify_all();
  });
}

TDebugCapture::~TDebugCapture() { platform::SetDebugSink({}); }

std::vector<std::string> TDebugCapture::Lines() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLines;
}

void TDebugCapture::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FLines.clear();
}

std::string TDebugCapture::WaitFor(const std::function<bool(const std::string&)>& AMatch,
                                   std::chrono::milliseconds ATimeout) const {
  std::unique_lock<std::mutex> lock(FLock);
  std::string found;
  FChanged.wait_for(lock, ATimeout, [&] {
    for (const std::string& line : FLines)
      if (AMatch(line)) {
        found = line;
        return true;
      }
    return false;
  });
  return found;
}

std::string TDebugCapture::WaitForPrefix(const std::string& APrefix,
                                         std::chrono::milliseconds ATimeout) const {
  return WaitFor([&](const std::string& ALine) { return ALine.rfind(APrefix, 0) == 0; },
                 ATimeout);
}

}  // namespace oss::test
