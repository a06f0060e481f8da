// Reading a whole local file into memory, for the requests that carry a file in their body.
//
// Only regular files are read: a FIFO or a device given as a file would block its reader on
// open or read for ever, so both the test and the open refuse them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace oss::platform {

class TFileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a regular file stands at the path (a link to one counts).
bool IsRegularFile(const std::string& APath);

// The file's whole content, read into a buffer sized from the file. Raises TFileReadError when
// it cannot be opened, is no regular file, or cannot be read whole (a file that shrinks while
// it is read included); std::bad_alloc when its bytes cannot be held.
std::vector<uint8_t> ReadRegularFile(const std::string& APath);

// Test seam: while false, ReadRegularFile raises TFileReadError for every file.
void SetFileReadAvailable(bool AAvailable);

}  // namespace oss::platform
