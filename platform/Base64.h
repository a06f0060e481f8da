// Base64 in the MIME form: RFC 2045 alphabet, "=" fill, a line break after every 76 output
// characters (the count runs over the whole output, so an output whose length is a multiple
// of 76 ends with a break).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oss::platform {

// What stands between the lines: CR LF itself, or CR LF as a JSON string writes it (the four
// characters \r\n), so that the text goes into a JSON body as it is written.
enum class TBase64Break { CrLf, JsonEscaped };

// Input bytes of one full line (76 characters).
inline constexpr size_t kBase64LineBytes = 57;

// The text of `ALength` bytes with CR LF after every 76 characters; empty text for no bytes.
std::string Base64Encode(const uint8_t* AData, size_t ALength);
std::string Base64Encode(std::string_view ABytes);

// The length of the text of `ALength` bytes with breaks of the form `ABreak`.
size_t Base64EncodedLength(size_t ALength, TBase64Break ABreak);

// Appends the text of the bytes, lines and breaks written in one pass. A long input may come
// in pieces appended one after the other: when every piece but the last is a whole number of
// lines (a multiple of kBase64LineBytes), the breaks fall where they fall in the text of the
// whole. Raises std::bad_alloc when the text cannot be held.
void Base64Append(const uint8_t* AData, size_t ALength, TBase64Break ABreak, std::string& AOut);

// Skips every character outside the alphabet and "="; a trailing group of fewer than four
// characters gives the whole bytes it holds.
std::string Base64Decode(std::string_view AText);

}  // namespace oss::platform
