// Bytes that one thread produces, consumed on a thread of their own, so that producing and
// consuming run at the same time: the whole costs about the slower of the two, not their sum.
// The producer's bytes are copied into one of a few fixed blocks; a full block goes to the
// consumer, which has the blocks in order, and comes back empty once consumed. Memory is the
// blocks, whatever the number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace oss::platform {

class TBlockPipe {
 public:
  // Called on the pipe's thread with each full block, and at the end with the rest, in order;
  // never with no bytes. An exception it raises fails the pipe: no later block is consumed,
  // and the producer sees the exception at its next Put or at Finish.
  using TConsumer = std::function<void(const uint8_t* AData, size_t ALength)>;

  // Starts the consumer's thread; raises std::system_error when the system gives none.
  TBlockPipe(size_t ABlockSize, size_t ABlockCount, TConsumer AConsumer);
  // Ends the consumer's thread after the block it is consuming, if any; blocks not yet consumed
  // are dropped.
  ~TBlockPipe();
  TBlockPipe(const TBlockPipe&) = delete;
  TBlockPipe& operator=(const TBlockPipe&) = delete;

  // Copies the bytes into the pipe. Returns at once unless every block still waits for the
  // consumer; then it waits for one, and wakes as soon as the consumer fails. Raises the
  // consumer's exception once it has failed, std::logic_error after Finish.
  void Put(const void* AData, size_t ALength);
  // Hands over the rest and waits until the consumer has had every byte put, or has failed;
  // raises its exception then. Once; Put and Finish after it raise std::logic_error.
  void Finish();
  // Whether the consumer has failed. Safe from any thread; does not wait.
  bool Failed() const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace oss::platform
