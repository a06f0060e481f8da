// Collects the library's debug lines for the object's life (through the test seam of the debug
// output), so that a test can read what the library wrote and wait for a line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace oss::test {

class TDebugCapture {
 public:
  TDebugCapture();
  ~TDebugCapture();
  TDebugCapture(const TDebugCapture&) = delete;
  TDebugCapture& operator=(const TDebugCapture&) = delete;

  // The lines so far, in the order written.
  std::vector<std::string> Lines() const;
  // The lines from line `AFrom` on (none when no more than `AFrom` have been written).
  std::vector<std::string> Since(size_t AFrom) const;
  // Forgets the lines so far.
  void Clear();
  // Waits until a line written so far satisfies `AMatch`, at most `ATimeout`; gives that line,
  // or empty text when none came.
  std::string WaitFor(const std::function<bool(const std::string&)>& AMatch,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;
  // The same for a line that begins with `APrefix` (the whole line is given).
  std::string WaitForPrefix(const std::string& APrefix,
                            std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;
  // Waits until `ALine` has been written as line `AFrom` or a later one, at most `ATimeout`;
  // tells whether it was.
  bool WaitForLine(const std::string& ALine, size_t AFrom = 0,
                   std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;

 private:
  // Waits until line `AFrom` or a later one satisfies `AMatch`, at most `ATimeout`; gives
  // whether one did, and that line in `AFound`.
  bool WaitFrom(size_t AFrom, const std::function<bool(const std::string&)>& AMatch,
                std::chrono::milliseconds ATimeout, std::string& AFound) const;

  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<std::string> FLines;
};

}  // namespace oss::test
