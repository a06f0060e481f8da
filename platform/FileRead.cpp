#include "FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace oss::platform {

namespace {

std::atomic<bool> gReadAvailable{true};

// Reads of at most this much at a time: Linux moves no more than about 2 GiB per call.
constexpr size_t kMaxReadChunk = size_t{1} << 30;

[[noreturn]] void Fail(const char* AWhat, const std::string& APath, int AErrno) {
  throw TFileReadError(std::string(AWhat) + " \"" + APath + "\"" +
                       (AErrno ? std::string(": ") + std::strerror(AErrno) : std::string()));
}

}  // namespace

bool IsRegularFile(const std::string& APath) {
  struct stat info {};
  return ::stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TRegularFileReader::TRegularFileReader(const std::string& APath) : FPath(APath) {
  if (!gReadAvailable.load()) Fail("Cannot read file", APath, EIO);
  // Non-blocking, so that a FIFO put in the file's place since the test cannot hold the
  // open; the flag changes nothing for a regular file.
  FFd.Reset(::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (FFd.Get() < 0) Fail("Cannot open file", APath, errno);
  struct stat info {};
  if (::fstat(FFd.Get(), &info) != 0) Fail("Cannot read file", APath, errno);
  if (!S_ISREG(info.st_mode)) Fail("Not a regular file:", APath, 0);
  FSize = static_cast<uint64_t>(info.st_size);
}

size_t TRegularFileReader::Read(void* ABuffer, size_t ALength) {
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(ALength, FSize - FDone));
  auto* bytes = static_cast<uint8_t*>(ABuffer);
  size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::read(FFd.Get(), bytes + done, std::min(wanted - done, kMaxReadChunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot read file", FPath, errno);
    if (got == 0) Fail("File shrank while it was read:", FPath, 0);
    done += static_cast<size_t>(got);
  }
  FDone += done;
  return done;
}

void SetFileReadAvailable(bool AAvailable) { gReadAvailable.store(AAvailable); }

}  // namespace oss::platform
