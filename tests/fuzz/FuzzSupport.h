// Helpers for the fuzz targets: the library's folders in a temporary place of the process's
// own, a loopback address of its own, and a service located at a simulated box there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oss {
class TCorvelSvc;
}

namespace oss::test {
class TSimBox;
}

namespace oss::fuzz {

// Points the shared data folder and the user settings at fresh temporary folders (removed
// at exit) and the ARP listing at an empty one, and drops the proxy variables. Call before
// the library is used.
void UseTemporaryFolders();
// The shared data folder that UseTemporaryFolders made.
const std::string& DocumentsDir();

// A loopback address of this process's own, apart from those the tests use (127.252.x.y to
// 127.254.x.y), so that fuzzing and tests can run side by side.
std::string LoopbackIp();

// A simulated box on LoopbackIp() and a service that has located it, made on first use and
// kept for the process's life. Aborts when the service does not locate the box.
test::TSimBox& Box();
TCorvelSvc& Service();

// The fuzz input as text.
inline std::string_view TextOf(const uint8_t* AData, size_t ASize) {
  return {reinterpret_cast<const char*>(AData), ASize};
}

// Ends the process with a message when a property does not hold (a finding).
[[noreturn]] void Fail(const std::string& AWhat);
inline void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) Fail(AWhat);
}

}  // namespace oss::fuzz
