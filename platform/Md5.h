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

// An MD5 digest computed on a thread of its own, so that whoever produces the bytes (a
// transfer) and the digest work at the same time: the whole costs about the slower of the
// two, not their sum. Update copies the bytes into one of a few fixed blocks and returns at
// once, unless every block still waits for the digest; memory does not grow with the length.
// Update and Final are called one at a time: from one thread, or from threads that hand the
// object on to each other (the one ending before the next begins).
class TMd5Beside {
 public:
  TMd5Beside();
  // Stops the digest's thread, finished or not.
  ~TMd5Beside();
  TMd5Beside(const TMd5Beside&) = delete;
  TMd5Beside& operator=(const TMd5Beside&) = delete;

  void Update(const void* AData, size_t ALength);
  // Waits until every byte given is digested; once.
  TMd5Digest Final();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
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
