// The file-name part of a local path, as the box is told a file's name.
#pragma once

#include <string>
#include <string_view>

namespace oss::platform {

// What follows the last "/" of the path (all of it when it has none). Only "/" separates
// folders here: a backslash or a colon is an ordinary character of a Linux file name.
inline std::string FileNamePart(std::string_view APath) {
  const size_t slash = APath.find_last_of('/');
  return std::string(slash == std::string_view::npos ? APath : APath.substr(slash + 1));
}

}  // namespace oss::platform
