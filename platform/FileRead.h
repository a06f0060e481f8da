// Reading a local file a piece at a time, for the requests that carry a file in their body.
//
// Only regular files are read: a FIFO or a device given as a file would block its reader on
// open or read for ever, so both the test and the open refuse them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "FileDescriptor.h"

namespace oss::platform {

class TFileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a regular file stands at the path (a link to one counts).
bool IsRegularFile(const std::string& APath);

// A regular file read from its start a piece at a time, so that a large file is worked
// through without being held whole. Its length is taken when it is opened; bytes added later
// are not read. One thread uses an object at a time.
class TRegularFileReader {
 public:
  // Opens the file; raises TFileReadError when it cannot be opened or is no regular file.
  explicit TRegularFileReader(const std::string& APath);
  TRegularFileReader(const TRegularFileReader&) = delete;
  TRegularFileReader& operator=(const TRegularFileReader&) = delete;

  // The file's length when it was opened.
  uint64_t Size() const { return FSize; }
  // Fills `ABuffer` with the next `ALength` bytes, fewer only where the length ends; gives
  // their count, 0 once every byte is read. Raises TFileReadError when a read fails or the file
  // has shrunk below its length.
  size_t Read(void* ABuffer, size_t ALength);

 private:
  std::string FPath;
  TFd FFd;
  uint64_t FSize = 0;
  uint64_t FDone = 0;
};

// Test seam: while false, opening a TRegularFileReader raises TFileReadError for every file.
void SetFileReadAvailable(bool AAvailable);

}  // namespace oss::platform
