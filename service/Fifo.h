// A first-in-first-out queue of object pointers for many producer threads and one consumer:
// one lock for the head (pop, peek) and one for the tail (push), so that a push never waits
// for a pop. Items sit in blocks of 64 slots that consecutive items share; a small node per
// item links them in order behind a sentinel node.
//
// The queue stores pointers and owns none of the objects, except that `Clear(true)` deletes
// what it removes. Push and pop take constant time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace oss {

template <class T>
class TFifo {
 public:
  static constexpr int32_t kBlockSlots = 64;

 private:
  struct TDataBlock {
    T* Slots[kBlockSlots];
  };
  struct TNode {
    TDataBlock* DataBlock = nullptr;  // null only in the first sentinel
    int32_t Index = -1;               // slot in DataBlock; -1 in the first sentinel
    // Written by a producer, read by the consumer: the store publishes the node and its item.
    std::atomic<TNode*> Next{nullptr};
  };

 public:
  // Walks the items from the oldest on; takes no lock, so it may be used only while nothing
  // pops or clears. The first MoveNext reaches the oldest item.
  class TEnumerator {
   public:
    bool MoveNext() {
      TNode* next = FNode->Next.load(std::memory_order_acquire);
      if (!next) return false;
      FNode = next;
      return true;
    }
    // The item the enumerator stands on; null before the first successful MoveNext.
    T* Current() const {
      if (!FNode->DataBlock || FNode->Index < 0 || FNode->Index >= kBlockSlots) return nullptr;
      return FNode->DataBlock->Slots[FNode->Index];
    }

   private:
    friend class TFifo;
    explicit TEnumerator(TNode* ANode) : FNode(ANode) {}
    TNode* FNode;
  };

  TFifo() : FHead(std::make_unique<TNode>().release()), FTail(FHead) {}
  TFifo(const TFifo&) = delete;
  TFifo& operator=(const TFifo&) = delete;
  // Drops what is still queued without deleting it; the owner clears with `true` first.
  ~TFifo() {
    Clear(false);
    std::unique_ptr<TNode> sentinel(FHead);
    std::unique_ptr<TDataBlock> block(sentinel->DataBlock);
    if (block) FLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    FHead = FTail = nullptr;
  }

  // Appends `AValue`. An allocation that fails raises std::bad_alloc and leaves the queue as
  // it was.
  void Push(T* AValue) {
    std::lock_guard<std::mutex> lock(FTailLock);
    // Everything that can fail comes first, before the queue is touched.
    auto node = std::make_unique<TNode>();
    std::unique_ptr<TDataBlock> block;
    node->DataBlock = FTail->DataBlock;
    node->Index = FTail->Index + 1;
    if (!node->DataBlock || node->Index >= kBlockSlots) {
      block = std::make_unique<TDataBlock>();
      node->DataBlock = block.get();
      node->Index = 0;
    }
    node->DataBlock->Slots[node->Index] = AValue;
    if (block) {
      block.release();
      FLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    TNode* linked = node.release();
    FTail->Next.store(linked, std::memory_order_release);
    FTail = linked;
  }
  void Enqueue(T* AValue) { Push(AValue); }

  // Removes the oldest item into `AValue`; false, with `AValue` untouched, when empty.
  bool Pop(T*& AValue) {
    std::lock_guard<std::mutex> lock(FHeadLock);
    return PopLocked(AValue);
  }
  bool Dequeue(T*& AValue) { return Pop(AValue); }

  // The oldest item into `AValue` without removing it; false, `AValue` untouched, when empty.
  bool Peek(T*& AValue) const {
    std::lock_guard<std::mutex> lock(FHeadLock);
    TNode* next = FHead->Next.load(std::memory_order_acquire);
    if (!next) return false;
    AValue = next->DataBlock->Slots[next->Index];
    return true;
  }

  // Whether the queue holds no item; a push may change the answer at once.
  bool Empty() const {
    std::lock_guard<std::mutex> lock(FHeadLock);
    return FHead->Next.load(std::memory_order_acquire) == nullptr;
  }

  // Removes every item, deleting each when `AFreeObj`. Pushes and pops wait meanwhile. Takes
  // the tail lock before the head lock; nothing else holds both.
  void Clear(bool AFreeObj) {
    std::lock_guard<std::mutex> tail(FTailLock);
    std::lock_guard<std::mutex> head(FHeadLock);
    T* item = nullptr;
    while (PopLocked(item)) {
      if (AFreeObj) delete item;
      item = nullptr;
    }
  }

  TEnumerator GetEnumerator() const {
    std::lock_guard<std::mutex> lock(FHeadLock);
    return TEnumerator(FHead);
  }

  // Test seam: the blocks of slots the queue holds now.
  size_t LiveBlocks() const { return FLiveBlocks.load(std::memory_order_relaxed); }

 private:
  // Pop under the head lock, which the caller holds.
  bool PopLocked(T*& AValue) {
    TNode* next = FHead->Next.load(std::memory_order_acquire);
    if (!next) return false;
    std::unique_ptr<TNode> old(FHead);
    FHead = next;
    AValue = next->DataBlock->Slots[next->Index];
    // The old sentinel held slot 63: its successor lies in the next block, so this block is
    // done with. No producer writes into it any more, as the tail has moved on.
    if (old->Index >= kBlockSlots - 1) {
      std::unique_ptr<TDataBlock> spent(old->DataBlock);
      FLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
  }

  // Consumer side and producer side on cache lines of their own.
  alignas(64) mutable std::mutex FHeadLock;
  TNode* FHead;  // the sentinel; its item, if any, has been handed out
  alignas(64) std::mutex FTailLock;
  TNode* FTail;  // the newest node; FHead when empty
  std::atomic<size_t> FLiveBlocks{0};
};

}  // namespace oss
