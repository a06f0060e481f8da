// Reading the first lines of a small settings file that someone else may have written: only
// regular files count, and no more is read than the lines asked for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace oss::platform {

// The first lines of a text file, whichever line ends its writer used: a line ends at CR LF,
// LF or CR, and a final line end opens no further line.
struct TLeadingLines {
  std::vector<std::string> Lines;  // at most the count asked for
  bool More = false;               // further text follows them
};

// The first `ACount` lines of the regular file at `APath`, read no further than it takes to
// tell whether more follow; nothing when no regular file is there (a folder, a FIFO, a
// device, a missing file). Raises std::runtime_error when the file cannot be read.
std::optional<TLeadingLines> ReadLeadingLines(const std::string& APath, size_t ACount);

}  // namespace oss::platform
