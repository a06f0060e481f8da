// Base64 in the MIME form: line breaks over the whole output, in both forms of the break and
// in pieces, and a decoder that reads whatever valid characters a damaged text holds.
#include "Base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace oss::platform {
namespace {

std::string Bytes(size_t ALength) {
  std::string bytes;
  for (size_t i = 0; i < ALength; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  return bytes;
}

// The output without its line breaks, and the places where they stand.
struct TShape {
  std::string Text;
  std::vector<size_t> Breaks;  // count of output characters before each CR LF
};

TShape ShapeOf(const std::string& AOut) {
  TShape shape;
  for (size_t i = 0; i < AOut.size(); ++i) {
    if (AOut.compare(i, 2, "\r\n") == 0) {
      shape.Breaks.push_back(shape.Text.size());
      ++i;
    } else {
      shape.Text += AOut[i];
    }
  }
  return shape;
}

TEST(Base64Test, KnownValues) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"127.0.0.1", "MTI3LjAuMC4x"},
      {"http://192.168.1.10:8091/", "aHR0cDovLzE5Mi4xNjguMS4xMDo4MDkxLw=="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.In), c.Out) << c.In;
    EXPECT_EQ(Base64Decode(c.Out), c.In) << c.Out;
  }
}

// CR LF after every 76 output characters, counted over the whole output: 57 bytes give one
// full line that ends with CR LF, 58 bytes spill four characters onto a second line.
TEST(Base64Test, LineBreaksAfterEvery76Characters) {
  const struct {
    size_t Length;
    size_t Chars;
    std::vector<size_t> Breaks;
  } cases[] = {
      {0, 0, {}},
      {54, 72, {}},
      {55, 76, {76}},
      {56, 76, {76}},
      {57, 76, {76}},
      {58, 80, {76}},
      {114, 152, {76, 152}},
      {115, 156, {76, 152}},
      {200, 268, {76, 152, 228}},
  };
  for (const auto& c : cases) {
    const std::string out = Base64Encode(Bytes(c.Length));
    const TShape shape = ShapeOf(out);
    EXPECT_EQ(shape.Text.size(), c.Chars) << c.Length;
    EXPECT_EQ(shape.Breaks, c.Breaks) << c.Length;
    EXPECT_EQ(Base64Decode(out), Bytes(c.Length)) << c.Length;
  }
  EXPECT_EQ(Base64Encode(Bytes(57)).substr(76), "\r\n");
}

// The plain form worked out a character at a time, apart from the library's encoder.
std::string ReferenceBase64(const std::string& ABytes, const std::string& ABreak) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t count = 0;
  const auto put = [&](char AChar) {
    out += AChar;
    if (++count % 76 == 0) out += ABreak;
  };
  for (size_t i = 0; i < ABytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, ABytes.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k)
      bits = (bits << 8) | (k < n ? static_cast<unsigned char>(ABytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) put(k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// Around the line length and its multiples, in both break forms: whole, and in pieces of
// whole lines appended one after the other, with text already in the output kept.
TEST(Base64Test, EdgeSizesMatchTheReferenceForm) {
  const struct {
    TBase64Break Break;
    std::string Text;
  } forms[] = {{TBase64Break::CrLf, "\r\n"}, {TBase64Break::JsonEscaped, "\\r\\n"}};
  for (const size_t length :
       {0, 1, 2, 3, 54, 55, 56, 57, 58, 113, 114, 115, 171, 172, 57 * 40 + 1}) {
    const std::string bytes = Bytes(length);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (const auto& form : forms) {
      SCOPED_TRACE(testing::Message() << length << " bytes, break " << form.Text.size());
      const std::string expected = ReferenceBase64(bytes, form.Text);
      EXPECT_EQ(Base64EncodedLength(length, form.Break), expected.size());
      std::string whole = "head:";
      Base64Append(data, length, form.Break, whole);
      EXPECT_EQ(whole, "head:" + expected);
      for (const size_t piece : {kBase64LineBytes, 2 * kBase64LineBytes}) {
        std::string pieces;
        for (size_t at = 0; at < length; at += piece)
          Base64Append(data + at, std::min(piece, length - at), form.Break, pieces);
        EXPECT_EQ(pieces, expected) << "pieces of " << piece;
      }
    }
    EXPECT_EQ(Base64Encode(bytes), ReferenceBase64(bytes, "\r\n"));
  }
}

TEST(Base64Test, BufferAndTextFormsAgree) {
  const std::string bytes = Bytes(100);
  EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            Base64Encode(bytes));
  EXPECT_EQ(Base64Encode(nullptr, 0), "");
}

TEST(Base64Test, DecoderSkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(Base64Decode("MTI3\r\nLjAu MC4x\n"), "127.0.0.1");
  EXPECT_EQ(Base64Decode("M*T%I3!"), "127");
  EXPECT_EQ(Base64Decode("\xef\xbb\xbfMTI3"), "127");  // a byte-order mark before the text
  EXPECT_EQ(Base64Decode("!!!"), "");
  EXPECT_EQ(Base64Decode(""), "");
}

// A damaged line gives the whole bytes its valid characters hold, never more.
TEST(Base64Test, DecoderReadsShortAndFilledGroups) {
  EXPECT_EQ(Base64Decode("Zm9vYg"), "foob");    // missing fill
  EXPECT_EQ(Base64Decode("Zm9vYmE"), "fooba");  // missing fill
  EXPECT_EQ(Base64Decode("Zm9vY"), "foo");      // six bits hold no whole byte
  EXPECT_EQ(Base64Decode("Zg==Zm8="), "ffo");   // groups after a filled one are read too
}

}  // namespace
}  // namespace oss::platform
