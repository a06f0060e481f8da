// The IPv4 text rule on any text: an address it accepts without the blanks around it is
// accepted with them too, holds no NUL, and holds only digits, dots and the blanks the rule
// lets separate parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "uDll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using oss::TOssConfig;
  const std::string text(oss::fuzz::TextOf(AData, ASize));
  // What is stored and probed is the text without the blanks around it.
  const std::string ip = TOssConfig::TrimAddress(text);
  if (!TOssConfig::IsIPv4Format(ip)) return 0;
  oss::fuzz::Check(TOssConfig::IsIPv4Format(text), "the rule refused the text with its blanks");
  oss::fuzz::Check(text.find('\0') == std::string::npos, "accepted a NUL");
  oss::fuzz::Check(!ip.empty() && ip.front() > ' ' && ip.back() > ' ', "blanks kept");
  for (unsigned char c : ip)
    oss::fuzz::Check((c >= '0' && c <= '9') || c == '.' || (c >= 1 && c <= ' '), "stray byte");
  return 0;
}
