#include "Base64.h"

namespace oss::platform {

std::string Base64Encode(const uint8_t*, size_t) { return {}; }
std::string Base64Encode(std::string_view) { return {}; }
std::string Base64Decode(std::string_view) { return {}; }

}  // namespace oss::platform
