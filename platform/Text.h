// Small text rules shared across the library.
#pragma once

#include <cstddef>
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

// Text from the network made fit for one debug line: line ends, tabs and other control bytes
// written out ("\n", "\r", "\t", "\x1B"), and cut after `AMax` bytes with "..." and the
// whole length behind.
inline std::string ShownText(std::string_view AText, size_t AMax = 1000) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  const std::string_view part = AText.substr(0, AMax);
  shown.reserve(part.size());
  for (const char c : part) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (b < ' ' || b == 0x7F) {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    } else {
      shown += c;
    }
  }
  if (part.size() < AText.size())
    shown += "... (" + std::to_string(AText.size()) + " bytes)";
  return shown;
}

}  // namespace oss::platform
