#include "Registry.h"

namespace oss::platform {

std::string RegistryKeyDir(const std::string&) { return {}; }
std::optional<std::string> ReadRegistryText(const std::string&, const std::string&) { return {}; }
bool WriteRegistryText(const std::string&, const std::string&, const std::string&) { return false; }

}  // namespace oss::platform
