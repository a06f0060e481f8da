#include "Base64.h"

#include <array>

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

// Appends one output character, breaking the line after every 76 characters of the whole
// output (so an output whose length is a multiple of 76 ends with CR LF).
void Put(std::string& AOut, size_t& ACount, char AChar) {
  AOut += AChar;
  if (++ACount % kLineLength == 0) AOut += "\r\n";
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

std::string Base64Encode(const uint8_t* AData, size_t ALength) {
  std::string out;
  out.reserve((ALength + 2) / 3 * 4 + (ALength / 57 + 1) * 2);
  size_t count = 0;
  size_t i = 0;
  for (; i + 3 <= ALength; i += 3) {
    const uint32_t bits = (uint32_t{AData[i]} << 16) | (uint32_t{AData[i + 1]} << 8) | AData[i + 2];
    Put(out, count, kAlphabet[(bits >> 18) & 63]);
    Put(out, count, kAlphabet[(bits >> 12) & 63]);
    Put(out, count, kAlphabet[(bits >> 6) & 63]);
    Put(out, count, kAlphabet[bits & 63]);
  }
  const size_t rest = ALength - i;
  if (rest > 0) {
    uint32_t bits = uint32_t{AData[i]} << 16;
    if (rest == 2) bits |= uint32_t{AData[i + 1]} << 8;
    Put(out, count, kAlphabet[(bits >> 18) & 63]);
    Put(out, count, kAlphabet[(bits >> 12) & 63]);
    Put(out, count, rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    Put(out, count, '=');
  }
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
