// A first-in-first-out queue of object pointers for many producer threads and one consumer:
// one lock for the head (pop, peek) and one for the tail (push), so that a push never waits
// for a pop. Items sit in blocks of 64 slots that consecutive items share; a node per item,
// kept in the item's block, links them in order behind a sentinel node.
//
// The queue stores pointers and owns none of the objects, except that `Clear(true)` deletes
// what it removes. Push and pop take constant time; only every 64th push allocates (a block)
// and only every 64th pop frees one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>  // std::lock_guard

#include "AdaptiveMutex.h"

namespace oss {

template <class T>
class TFifo {
 public:
  static constexpr int32_t kBlockSlots = 64;

 private:
  using TLock = platform::TAdaptiveMutex;
  struct TDataBlock;
  // One slot of a block: the item and the node that links it, side by side, so that a push
  // touches as few cache lines as it can.
  struct TNode {
    TDataBlock* DataBlock = nullptr;  // null only in the first sentinel
    int32_t Index = -1;               // slot in DataBlock; -1 in the first sentinel
    // Written by a producer, read by the consumer: the store publishes the node and its item.
    std::atomic<TNode*> Next{nullptr};
    T* Item = nullptr;
  };
  struct TDataBlock {
    TNode Slots[kBlockSlots];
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
      return FNode->Item;
    }

   private:
    friend class TFifo;
    explicit TEnumerator(TNode* ANode) : FNode(ANode) {}
    TNode* FNode;
  };

  TFifo() : FHead(&FFirst), FTail(&FFirst) {}
  TFifo(const TFifo&) = delete;
  TFifo& operator=(const TFifo&) = delete;
  // Drops what is still queued without deleting it; the owner clears with `true` first. Then
  // the sentinel's block goes, and the sentinel with it.
  ~TFifo() {
    Clear(false);
    std::unique_ptr<TDataBlock> last(FHead->DataBlock);
    if (last) FLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    FHead = FTail = nullptr;
  }

  // Appends `AValue`. An allocation that fails raises std::bad_alloc and leaves the queue as
  // it was.
  void Push(T* AValue) {
    std::lock_guard<TLock> lock(FTailLock);
    TDataBlock* block = FTail->DataBlock;
    int32_t index = FTail->Index + 1;
    if (!block || index >= kBlockSlots) {
      // The only allocation, before the queue is touched.
      block = std::make_unique<TDataBlock>().release();
      FLiveBlocks.fetch_add(1, std::memory_order_relaxed);
      index = 0;
    }
    TNode* node = &block->Slots[index];
    node->DataBlock = block;
    node->Index = index;
    node->Item = AValue;
    // The node and its item are complete: this store hands them to the consumer.
    FTail->Next.store(node, std::memory_order_release);
    FTail = node;
  }
  void Enqueue(T* AValue) { Push(AValue); }

  // Removes the oldest item into `AValue`; false, with `AValue` untouched, when empty.
  bool Pop(T*& AValue) {
    std::unique_ptr<TDataBlock> spent;
    std::lock_guard<TLock> lock(FHeadLock);
    return PopLocked(AValue, spent);
  }
  bool Dequeue(T*& AValue) { return Pop(AValue); }

  // The oldest item into `AValue` without removing it; false, `AValue` untouched, when empty.
  bool Peek(T*& AValue) const {
    std::lock_guard<TLock> lock(FHeadLock);
    TNode* next = FHead->Next.load(std::memory_order_acquire);
    if (!next) return false;
    AValue = next->Item;
    return true;
  }

  // Whether the queue holds no item; a push may change the answer at once.
  bool Empty() const {
    std::lock_guard<TLock> lock(FHeadLock);
    return FHead->Next.load(std::memory_order_acquire) == nullptr;
  }

  // Removes every item, deleting each when `AFreeObj`. Pushes and pops wait meanwhile. Takes
  // the tail lock before the head lock; nothing else holds both.
  void Clear(bool AFreeObj) {
    std::lock_guard<TLock> tail(FTailLock);
    std::lock_guard<TLock> head(FHeadLock);
    T* item = nullptr;
    std::unique_ptr<TDataBlock> spent;
    while (PopLocked(item, spent)) {
      spent.reset();
      if (AFreeObj) delete item;
      item = nullptr;
    }
  }

  TEnumerator GetEnumerator() const {
    std::lock_guard<TLock> lock(FHeadLock);
    return TEnumerator(FHead);
  }

  // Test seam: the blocks of slots the queue holds now.
  size_t LiveBlocks() const { return FLiveBlocks.load(std::memory_order_relaxed); }

 private:
  // Pop under the head lock, which the caller holds. When the old sentinel held slot 63 its
  // successor lies in the next block and no producer writes into the old block any more (the
  // tail has moved on): the block, with the old sentinel in it, goes to `ASpent` to be freed.
  // (`Pop` declares `ASpent` before its lock, so the block is freed after the unlock.)
  bool PopLocked(T*& AValue, std::unique_ptr<TDataBlock>& ASpent) {
    TNode* old = FHead;
    TNode* next = old->Next.load(std::memory_order_acquire);
    if (!next) return false;
    FHead = next;
    AValue = next->Item;
    if (old->Index >= kBlockSlots - 1) {
      ASpent.reset(old->DataBlock);
      FLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
  }

  // Consumer side and producer side on cache lines of their own. The sections are a few
  // loads and stores: a waiter spins for them rather than sleeping.
  alignas(64) mutable TLock FHeadLock;
  TNode* FHead;  // the sentinel; its item, if any, has been handed out
  alignas(64) TLock FTailLock;
  TNode* FTail;  // the newest node; FHead when empty
  TNode FFirst;  // the first sentinel, which has no block
  std::atomic<size_t> FLiveBlocks{0};
};

}  // namespace oss
