#include "Base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace oss::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;
constexpr int kNotInAlphabet = -1;
constexpr int kFill = -2;

constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  for (int& entry : table) entry = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table[static_cast<unsigned char>('=')] = kFill;
  return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

std::string_view BreakOf(TBase64Break ABreak) {
  return ABreak == TBase64Break::CrLf ? std::string_view("\r\n") : std::string_view("\\r\\n");
}

// Decodes one group of up to four characters (values or fill): the data characters before
// the first fill give their whole bytes.
void DecodeGroup(const std::array<int, 4>& AGroup, size_t ASize, std::string& AOut) {
  size_t data = 0;
  while (data < ASize && AGroup[data] != kFill) ++data;
  if (data < 2) return;
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i)
    bits = (bits << 6) | static_cast<uint32_t>(i < data ? AGroup[i] : 0);
  AOut += static_cast<char>((bits >> 16) & 0xFF);
  if (data > 2) AOut += static_cast<char>((bits >> 8) & 0xFF);
  if (data > 3) AOut += static_cast<char>(bits & 0xFF);
}

}  // namespace

size_t Base64EncodedLength(size_t ALength, TBase64Break ABreak) {
  const size_t chars = (ALength + 2) / 3 * 4;
  return chars + chars / kLineLength * BreakOf(ABreak).size();
}

void Base64Append(const uint8_t* AData, size_t ALength, TBase64Break ABreak, std::string& AOut) {
  const std::string_view lineBreak = BreakOf(ABreak);
  const size_t start = AOut.size();
  AOut.resize(start + Base64EncodedLength(ALength, ABreak));
  auto* out = reinterpret_cast<unsigned char*>(AOut.data() + start);
  // Each call writes a NUL after its characters: the break or the next line overwrites it,
  // and after the last line it lands on the string's own terminator.
  for (; ALength >= kBase64LineBytes; ALength -= kBase64LineBytes, AData += kBase64LineBytes) {
    EVP_EncodeBlock(out, AData, static_cast<int>(kBase64LineBytes));
    out += kLineLength;
    std::memcpy(out, lineBreak.data(), lineBreak.size());
    out += lineBreak.size();
  }
  if (ALength == 0) return;
  // A last line of 55 to 57 bytes is 76 characters long and ends with a break too.
  const int chars = EVP_EncodeBlock(out, AData, static_cast<int>(ALength));
  if (static_cast<size_t>(chars) == kLineLength)
    std::memcpy(out + kLineLength, lineBreak.data(), lineBreak.size());
}

std::string Base64Encode(const uint8_t* AData, size_t ALength) {
  std::string out;
  Base64Append(AData, ALength, TBase64Break::CrLf, out);
  return out;
}

std::string Base64Encode(std::string_view ABytes) {
  return Base64Encode(reinterpret_cast<const uint8_t*>(ABytes.data()), ABytes.size());
}

std::string Base64Decode(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() / 4 * 3 + 3);
  std::array<int, 4> group{};
  size_t size = 0;
  for (char c : AText) {
    const int value = kDecode[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) continue;
    group[size++] = value;
    if (size == 4) {
      DecodeGroup(group, size, out);
      size = 0;
    }
  }
  if (size > 0) DecodeGroup(group, size, out);
  return out;
}

}  // namespace oss::platform
