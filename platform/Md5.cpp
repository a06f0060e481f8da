#include "Md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace oss::platform {

namespace {
EVP_MD_CTX* Ctx(void* AP) { return static_cast<EVP_MD_CTX*>(AP); }

// Small enough to stay in the processor's caches between the copy and the digest.
constexpr size_t kBesideBlock = size_t(256) << 10;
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
  struct TBlock {
    std::vector<uint8_t> Bytes;
    size_t Length = 0;
  };

  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TBlock*> Full;  // waiting for the digest, oldest first
  std::vector<TBlock*> Free;
  bool Ending = false;       // no more blocks will come
  bool Stopping = false;     // abandon the digest
  std::exception_ptr Failed;
  std::vector<TBlock> Blocks;
  TBlock* Filling = nullptr;  // the caller's block, outside both lists
  TMd5 Md5;
  TMd5Digest Digest{};
  bool Finished = false;
  std::thread Thread;

  TState() : Blocks(kBesideBlocks) {
    for (TBlock& b : Blocks) {
      b.Bytes.resize(kBesideBlock);
      Free.push_back(&b);
    }
    Filling = Free.back();
    Free.pop_back();
    Thread = std::thread([this] { Run(); });
  }

  void Run() {
    for (;;) {
      TBlock* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [this] { return Stopping || !Full.empty() || Ending; });
        if (Stopping || Failed) return;
        if (Full.empty()) break;  // ending, all digested
        block = Full.front();
        Full.pop_front();
      }
      try {
        Md5.Update(block->Bytes.data(), block->Length);
      } catch (...) {
        std::lock_guard<std::mutex> lock(Lock);
        Failed = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(Lock);
        block->Length = 0;
        Free.push_back(block);
      }
      Changed.notify_all();
    }
    try {
      Digest = Md5.Final();
    } catch (...) {
      std::lock_guard<std::mutex> lock(Lock);
      Failed = std::current_exception();
    }
  }

  // Hands the filled block to the digest and takes a free one, waiting for it if need be.
  void Pass() {
    std::unique_lock<std::mutex> lock(Lock);
    Full.push_back(Filling);
    Filling = nullptr;
    Changed.notify_all();
    Changed.wait(lock, [this] { return !Free.empty() || Failed; });
    if (Failed) std::rethrow_exception(Failed);
    Filling = Free.back();
    Free.pop_back();
  }
};

TMd5Beside::TMd5Beside() : FState(std::make_unique<TState>()) {}

TMd5Beside::~TMd5Beside() {
  {
    std::lock_guard<std::mutex> lock(FState->Lock);
    FState->Stopping = true;
  }
  FState->Changed.notify_all();
  if (FState->Thread.joinable()) FState->Thread.join();
}

void TMd5Beside::Update(const void* AData, size_t ALength) {
  TState& s = *FState;
  if (s.Finished || !s.Filling) throw std::logic_error("MD5 digest already finished");
  const auto* bytes = static_cast<const uint8_t*>(AData);
  while (ALength > 0) {
    const size_t n = std::min(ALength, kBesideBlock - s.Filling->Length);
    std::memcpy(s.Filling->Bytes.data() + s.Filling->Length, bytes, n);
    s.Filling->Length += n;
    bytes += n;
    ALength -= n;
    if (s.Filling->Length == kBesideBlock) s.Pass();
  }
}

TMd5Digest TMd5Beside::Final() {
  TState& s = *FState;
  if (s.Finished) throw std::logic_error("MD5 digest already finished");
  s.Finished = true;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    if (s.Filling->Length > 0) s.Full.push_back(s.Filling);
    s.Filling = nullptr;
    s.Ending = true;
  }
  s.Changed.notify_all();
  s.Thread.join();
  if (s.Failed) std::rethrow_exception(s.Failed);
  return s.Digest;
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
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    md5.Update(block.data(), static_cast<size_t>(n));
  }
  ADigest = md5.Final();
  return true;
}

}  // namespace oss::platform
