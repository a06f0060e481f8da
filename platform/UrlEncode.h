// The query text encoding of the box's requests: a UTF-8 text's bytes percent-encoded so that
// the box decodes the value back to the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace oss::platform {

// ASCII letters, digits and "-", ".", "_", "~" stay as they are; every other byte (a space
// among them) becomes "%" and two upper-case hexadecimal digits. Empty text gives empty text.
std::string HttpEncode(std::string_view AUtf8);

}  // namespace oss::platform
