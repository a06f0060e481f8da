#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace oss::platform {

namespace {

// Reads a descriptor a block at a time and hands it out a byte at a time.
class TByteReader {
 public:
  TByteReader(int AFd, const std::string& APath) : FFd(AFd), FPath(APath) {}
  ~TByteReader() { ::close(FFd); }
  TByteReader(const TByteReader&) = delete;
  TByteReader& operator=(const TByteReader&) = delete;

  // The next byte, or -1 at the end of the file.
  int Next() {
    if (FPos == FEnd && !Fill()) return -1;
    return static_cast<unsigned char>(FBuffer[FPos++]);
  }
  // The next byte without taking it, or -1 at the end of the file.
  int Peek() {
    if (FPos == FEnd && !Fill()) return -1;
    return static_cast<unsigned char>(FBuffer[FPos]);
  }

 private:
  bool Fill() {
    for (;;) {
      const ssize_t got = ::read(FFd, FBuffer, sizeof FBuffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw std::runtime_error("Cannot read file \"" + FPath + "\": " + std::strerror(errno));
      FPos = 0;
      FEnd = static_cast<size_t>(got);
      return got > 0;
    }
  }

  int FFd;
  const std::string& FPath;
  char FBuffer[4096];
  size_t FPos = 0;
  size_t FEnd = 0;
};

}  // namespace

std::optional<TLeadingLines> ReadLeadingLines(const std::string& APath, size_t ACount) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Non-blocking, so that a FIFO put in its place meanwhile cannot hold the open; the type
  // is then tested again on what was opened.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("Cannot open file \"" + APath + "\": " + std::strerror(errno));
  }
  TByteReader reader(fd, APath);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  TLeadingLines result;
  std::string line;
  bool open = false;  // a line has begun and not ended
  while (result.Lines.size() < ACount) {
    const int c = reader.Next();
    if (c < 0) break;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && reader.Peek() == '\n') reader.Next();
      result.Lines.push_back(std::move(line));
      line.clear();
      open = false;
    } else {
      line.push_back(static_cast<char>(c));
      open = true;
    }
  }
  if (open)
    result.Lines.push_back(std::move(line));
  else if (result.Lines.size() == ACount)
    result.More = reader.Peek() >= 0;
  return result;
}

}  // namespace oss::platform
