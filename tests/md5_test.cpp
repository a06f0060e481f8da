// The digest computed beside its producer: the same digest as the one-shot form for every
// length and way of cutting the bytes into pieces, block edges and a full queue included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Md5.h"

namespace oss::platform {
namespace {

std::string Bytes(size_t ALength) {
  std::string s(ALength, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(Md5BesideTest, SameDigestAsTheOneShotForm) {
  constexpr size_t kBlock = size_t(256) << 10;  // the copy blocks' size, for the edges
  struct TCase {
    size_t Length;
    size_t Piece;
  };
  const TCase cases[] = {
      {0, 1},
      {1, 1},
      {kBlock - 1, 4096},
      {kBlock, kBlock},
      {kBlock + 1, kBlock},
      {3 * kBlock + 17, 1000},
      {20 * kBlock + 5, 3 * kBlock + 1},  // more than all blocks at once: the caller waits
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + " in pieces of " + std::to_string(c.Piece));
    const std::string data = Bytes(c.Length);
    TMd5Beside md5;
    for (size_t at = 0; at < data.size(); at += c.Piece)
      md5.Update(data.data() + at, std::min(c.Piece, data.size() - at));
    EXPECT_EQ(Md5HexUpper(md5.Final()), Md5HexUpper(data));
    EXPECT_THROW(md5.Final(), std::logic_error);
  }
}

TEST(Md5BesideTest, AnUnfinishedDigestIsAbandoned) {
  const std::string data = Bytes(size_t(5) << 20);
  TMd5Beside md5;
  md5.Update(data.data(), data.size());
  // Goes without Final, its thread with it.
}

}  // namespace
}  // namespace oss::platform
