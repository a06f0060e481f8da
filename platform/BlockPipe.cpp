#include "BlockPipe.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace oss::platform {

struct TBlockPipe::TState {
  struct TBlock {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Length = 0;
  };

  const size_t BlockSize;
  TConsumer Consumer;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TBlock*> Full;  // waiting for the consumer, oldest first
  std::vector<TBlock*> Free;
  bool Ending = false;    // no more blocks will come
  bool Stopping = false;  // the pipe goes: consume nothing more
  bool Consumed = false;  // ending, and every block consumed
  std::atomic<bool> HasFailed{false};
  std::exception_ptr Failure;
  std::vector<TBlock> Blocks;
  TBlock* Filling = nullptr;  // the producer's block, outside both lists
  bool Finished = false;      // the producer's own: Finish was called
  std::thread Thread;

  TState(size_t ABlockSize, size_t ABlockCount, TConsumer AConsumer)
      : BlockSize(ABlockSize),
        Consumer(std::move(AConsumer)),
        Blocks(std::max<size_t>(ABlockCount, 2)) {
    // Not zeroed: a block is written before it is read.
    for (TBlock& b : Blocks) {
      b.Bytes = std::make_unique_for_overwrite<uint8_t[]>(BlockSize);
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
        if (Stopping) return;
        if (Full.empty()) {  // ending, and all consumed
          Consumed = true;
          break;
        }
        block = Full.front();
        Full.pop_front();
      }
      std::exception_ptr failure;
      try {
        Consumer(block->Bytes.get(), block->Length);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(Lock);
        block->Length = 0;
        Free.push_back(block);
        if (failure) {
          Failure = failure;
          HasFailed.store(true);
        }
      }
      Changed.notify_all();
      if (failure) return;
    }
    Changed.notify_all();
  }

  // Hands the filled block to the consumer and takes a free one, waiting for it if need be.
  void Pass() {
    std::unique_lock<std::mutex> lock(Lock);
    Full.push_back(Filling);
    Filling = nullptr;
    Changed.notify_all();
    Changed.wait(lock, [this] { return !Free.empty() || Failure; });
    if (Failure) std::rethrow_exception(Failure);
    Filling = Free.back();
    Free.pop_back();
  }
};

TBlockPipe::TBlockPipe(size_t ABlockSize, size_t ABlockCount, TConsumer AConsumer)
    : FState(std::make_unique<TState>(ABlockSize, ABlockCount, std::move(AConsumer))) {}

TBlockPipe::~TBlockPipe() {
  {
    std::lock_guard<std::mutex> lock(FState->Lock);
    FState->Stopping = true;
  }
  FState->Changed.notify_all();
  FState->Thread.join();
}

void TBlockPipe::Put(const void* AData, size_t ALength) {
  TState& s = *FState;
  if (s.Finished) throw std::logic_error("Bytes put into a finished pipe");
  if (s.HasFailed.load()) {
    std::lock_guard<std::mutex> lock(s.Lock);
    std::rethrow_exception(s.Failure);
  }
  const auto* bytes = static_cast<const uint8_t*>(AData);
  while (ALength > 0) {
    // A failed Pass leaves no block to fill; the failure is raised again.
    if (!s.Filling) {
      std::lock_guard<std::mutex> lock(s.Lock);
      std::rethrow_exception(s.Failure);
    }
    const size_t n = std::min(ALength, s.BlockSize - s.Filling->Length);
    std::memcpy(s.Filling->Bytes.get() + s.Filling->Length, bytes, n);
    s.Filling->Length += n;
    bytes += n;
    ALength -= n;
    if (s.Filling->Length == s.BlockSize) s.Pass();
  }
}

void TBlockPipe::Finish() {
  TState& s = *FState;
  if (s.Finished) throw std::logic_error("A pipe finished twice");
  s.Finished = true;
  std::unique_lock<std::mutex> lock(s.Lock);
  if (s.Filling && s.Filling->Length > 0) s.Full.push_back(s.Filling);
  s.Filling = nullptr;
  s.Ending = true;
  s.Changed.notify_all();
  s.Changed.wait(lock, [&s] { return s.Consumed || s.Failure; });
  if (s.Failure) std::rethrow_exception(s.Failure);
}

bool TBlockPipe::Failed() const { return FState->HasFailed.load(); }

}  // namespace oss::platform
