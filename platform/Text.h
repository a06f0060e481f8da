// Small text rules shared across the library.
#pragma once

#include <string>
#include <string_view>

namespace oss::platform {

// The text with the ASCII letters a to z in upper case; every other byte (UTF-8 included)
// stays as it is.
inline std::string UpperAscii(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

// The text without blanks and control characters (bytes up to 0x20) at either end.
inline std::string_view TrimControls(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return AText;
}

// The text without blanks and line ends (bytes 0x01 to 0x20) at either end. A NUL stays, so
// that an address holding one never passes for a clean one.
inline std::string_view TrimBlanks(std::string_view AText) {
  const auto blank = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= ' ';
  };
  while (!AText.empty() && blank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && blank(AText.back())) AText.remove_suffix(1);
  return AText;
}

}  // namespace oss::platform
