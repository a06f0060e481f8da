/*
 * Computes MD5 digests through an OpenSSL EVP context, either on the calling thread or on the
 * thread of a block pipe. Both one-shot functions and the file reader feed the same streaming
 * object, so the order is the same throughout: construct, update as often as needed, finish once.
 * A flag marks a finished digest, and later updates or finishes throw std::logic_error. The
 * threaded form copies bytes into the pipe, whose thread passes them to an inner digest that the
 * caller reads only after the pipe has finished.
 */
#include "Md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "BlockPipe.h"

namespace oss::platform {

namespace {
EVP_MD_CTX* Ctx(void* AP) { return static_cast<EVP_MD_CTX*>(AP); }

// Small enough to stay in the processor's caches between the copy and the digest.
constexpr size_t kBesideBlock = size_t(256) << 10;
// Eight blocks of 256 KiB come to 2 MiB of buffer for each threaded digest.
constexpr size_t kBesideBlocks = 8;
// Reads of a file: the size at which the digest keeps pace with the page cache.
constexpr size_t kFileBlock = size_t(64) << 10;
}  // namespace

void TMd5::TCtxFree::operator()(void* ACtx) const { EVP_MD_CTX_free(Ctx(ACtx)); }

TMd5::TMd5() : FCtx(EVP_MD_CTX_new()) {
  if (!FCtx || EVP_DigestInit_ex(Ctx(FCtx.get()), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest cannot be started");
}

TMd5::~TMd5() = default;

void TMd5::Update(const void* AData, size_t ALength) {
  if (FDone) throw std::logic_error("MD5 digest already finished");
  // Returns before the pointer is used, so a null pointer with length 0 is accepted, as an empty
  // string_view may give.
  if (ALength == 0) return;
  if (EVP_DigestUpdate(Ctx(FCtx.get()), AData, ALength) != 1)
    throw std::runtime_error("MD5 digest update failed");
}

TMd5Digest TMd5::Final() {
  if (FDone) throw std::logic_error("MD5 digest already finished");
  TMd5Digest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(Ctx(FCtx.get()), digest.data(), &len) != 1 || len != digest.size())
    throw std::runtime_error("MD5 digest cannot be finished");
  FDone = true;
  return digest;
}

struct TMd5Beside::TState {
  TMd5 Md5;
  bool Finished = false;
  // Last: its thread ends before the digest goes.
  TBlockPipe Pipe{kBesideBlock, kBesideBlocks,
                  [this](const uint8_t* AData, size_t ALength) { Md5.Update(AData, ALength); }};
};

TMd5Beside::TMd5Beside() : FState(std::make_unique<TState>()) {}

TMd5Beside::~TMd5Beside() = default;

void TMd5Beside::Update(const void* AData, size_t ALength) {
  if (FState->Finished) throw std::logic_error("MD5 digest already finished");
  FState->Pipe.Put(AData, ALength);
}

TMd5Digest TMd5Beside::Final() {
  if (FState->Finished) throw std::logic_error("MD5 digest already finished");
  FState->Finished = true;
  // Must come before the inner Final: until the pipe has finished, its thread may still be
  // updating the same context.
  FState->Pipe.Finish();
  return FState->Md5.Final();
}

TMd5Digest Md5Of(const void* AData, size_t ALength) {
  TMd5 md5;
  md5.Update(AData, ALength);
  return md5.Final();
}

TMd5Digest Md5Of(std::string_view ABytes) { return Md5Of(ABytes.data(), ABytes.size()); }

std::string Md5HexUpper(const TMd5Digest& ADigest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(ADigest.size() * 2);
  for (uint8_t b : ADigest) {
    // High half first: 0xA7 gives index 10, 'A', then index 7, '7'.
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

std::string Md5HexUpper(std::string_view ABytes) { return Md5HexUpper(Md5Of(ABytes)); }

bool Md5OfFile(const std::string& APath, TMd5Digest& ADigest) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  TMd5 md5;
  std::vector<uint8_t> block(kFileBlock);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so trying again neither loses nor
      // repeats data.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    md5.Update(block.data(), static_cast<size_t>(n));
  }
  // Assigned only once the end of the file is reached, so a false return leaves the caller's
  // digest untouched.
  ADigest = md5.Final();
  return true;
}

}  // namespace oss::platform
