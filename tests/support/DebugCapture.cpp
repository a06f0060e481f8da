/*
 * Installs a debug sink that appends each line to a list under a lock and wakes the waiting
 * threads. The wait methods all end in WaitFrom, which searches the list again at each wake until
 * a line matches or the time runs out. The destructor replaces the sink with an empty one.
 */
#include "DebugCapture.h"

#include <cstddef>
#include <string_view>

#include "DebugOutput.h"

namespace oss::test {

TDebugCapture::TDebugCapture() {
  platform::SetDebugSink([this](std::string_view ALine) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.emplace_back(ALine);
    }
    // Sent after the lock is released, so that a woken thread does not at once block on it.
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

std::vector<std::string> TDebugCapture::Since(size_t AFrom) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (AFrom >= FLines.size()) return {};
  return std::vector<std::string>(FLines.begin() + static_cast<std::ptrdiff_t>(AFrom),
                                  FLines.end());
}

bool TDebugCapture::WaitFrom(size_t AFrom, const std::function<bool(const std::string&)>& AMatch,
                             std::chrono::milliseconds ATimeout, std::string& AFound) const {
  std::unique_lock<std::mutex> lock(FLock);
  // The lines already there are checked before the first wait. AMatch runs with FLock held, so it
  // must not call this object's public methods, which lock it too.
  return FChanged.wait_for(lock, ATimeout, [&] {
    for (size_t i = AFrom; i < FLines.size(); ++i)
      if (AMatch(FLines[i])) {
        AFound = FLines[i];
        return true;
      }
    return false;
  });
}

std::string TDebugCapture::WaitFor(const std::function<bool(const std::string&)>& AMatch,
                                   std::chrono::milliseconds ATimeout) const {
  std::string found;
  WaitFrom(0, AMatch, ATimeout, found);
  return found;
}

std::string TDebugCapture::WaitForPrefix(const std::string& APrefix,
                                         std::chrono::milliseconds ATimeout) const {
  return WaitFor([&](const std::string& ALine) { return ALine.rfind(APrefix, 0) == 0; },
                 ATimeout);
}

bool TDebugCapture::WaitForLine(const std::string& ALine, size_t AFrom,
                                std::chrono::milliseconds ATimeout) const {
  // Only the returned bool counts here, so an empty ALine can be waited for as well.
  std::string found;
  return WaitFrom(
      AFrom, [&](const std::string& AWritten) { return AWritten == ALine; }, ATimeout, found);
}

}  // namespace oss::test
