// The Base64 decoder on any text (the stored address file's lines), and the encoder on any
// bytes: decoding what was encoded gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base64.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace oss::platform;
  const std::string_view input = oss::fuzz::TextOf(AData, ASize);
  const std::string decoded = Base64Decode(input);
  oss::fuzz::Check(decoded.size() <= input.size(), "decoding grew the text");
  const std::string encoded = Base64Encode(input);
  oss::fuzz::Check(Base64Decode(encoded) == input, "encoded bytes decode otherwise");
  // Lines of 76 characters, each ended by CR LF.
  for (size_t i = 76; i < encoded.size(); i += 78)
    oss::fuzz::Check(encoded.compare(i, 2, "\r\n") == 0, "line break misplaced");
  return 0;
}
