#include "Folders.h"

namespace oss::platform {

std::string CommonDocumentsDir() { return {}; }
std::string HostExecutableName() { return {}; }
bool ForceDirectories(const std::string&) { return false; }
bool FileExists(const std::string&) { return false; }

}  // namespace oss::platform
