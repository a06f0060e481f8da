// Base64 in the MIME form: RFC 2045 alphabet, "=" fill, CR LF after every 76 output
// characters (the count runs over the whole output, so an output whose length is a multiple
// of 76 ends with CR LF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oss::platform {

std::string Base64Encode(const uint8_t* AData, size_t ALength);
std::string Base64Encode(std::string_view ABytes);
// Skips every character outside the alphabet and "="; a trailing group of fewer than four
// characters gives the whole bytes it holds.
std::string Base64Decode(std::string_view AText);

}  // namespace oss::platform
