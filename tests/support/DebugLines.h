// The library's debug output, collected for a test: the library's debug sink is set while
// the object lives, and the lines it gets are kept in order. Thread-safe; the library writes
// from its own threads (the report thread among them).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace oss::test {

class TDebugLines {
 public:
  TDebugLines();
  // Clears the sink: outlive every thread of the library that may still write.
  ~TDebugLines();
  TDebugLines(const TDebugLines&) = delete;
  TDebugLines& operator=(const TDebugLines&) = delete;

  std::vector<std::string> Lines() const;
  void Clear();
  // The last line that begins with `APrefix`, once there is one; empty text when none has come
  // within `ATimeout`.
  std::string WaitFor(const std::string& APrefix,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) const;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

}  // namespace oss::test
