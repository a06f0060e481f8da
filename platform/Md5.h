// MD5 digests (RFC 1321) over OpenSSL's EVP interface: one-shot over a buffer, or streaming
// for data that arrives in pieces (a large file read a block at a time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace oss::platform {

using TMd5Digest = std::array<uint8_t, 16>;

// A digest being computed; Final may be called once, after which the object is spent.
class TMd5 {
 public:
  TMd5();
  ~TMd5();
  TMd5(const TMd5&) = delete;
  TMd5& operator=(const TMd5&) = delete;

  void Update(const void* AData, size_t ALength);
  void Update(std::string_view ABytes) { Update(ABytes.data(), ABytes.size()); }
  TMd5Digest Final();

 private:
  struct TCtxFree {
    void operator()(void* ACtx) const;
  };
  std::unique_ptr<void, TCtxFree> FCtx;
  bool FDone = false;
};

TMd5Digest Md5Of(const void* AData, size_t ALength);
TMd5Digest Md5Of(std::string_view ABytes);
// The digest as 32 hexadecimal digits, upper case, first byte first.
std::string Md5HexUpper(const TMd5Digest& ADigest);
std::string Md5HexUpper(std::string_view ABytes);

// The digest of a whole file, read a block at a time so that memory does not grow with the
// file; false when the file cannot be opened or read.
bool Md5OfFile(const std::string& APath, TMd5Digest& ADigest);

}  // namespace oss::platform
