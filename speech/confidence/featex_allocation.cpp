#include "ravix/confidence/featex_allocation.h"

#include <sanitizer/asan_interface.h>

#include <array>
#include <cstdint>
#include <new>

namespace ravix {
namespace {

// Blocks are kept by size in steps of the alignment operator new gives;
// larger ones (no extractor is) go straight to operator new.
constexpr std::size_t kStep = alignof(std::max_align_t);
constexpr std::size_t kClasses = 128;
constexpr std::size_t kLargestKept = kStep * kClasses;
// Beyond this many blocks of one size a thread gives blocks back: a burst
// of extractors leaves no more behind than a busy result needs.
constexpr std::size_t kMostKeptPerClass = 4096;

struct FreeBlock {
  FreeBlock* next;
};

// Lists of values given back are kept up to this many, and only up to this
// room each (a long utterance's hypothesis need not stay behind).
constexpr std::size_t kMostKeptValueLists = 256;
constexpr std::size_t kLargestKeptValueList = 4096;

struct FreeLists {
  std::array<FreeBlock*, kClasses> heads{};
  std::array<std::size_t, kClasses> counts{};
  std::vector<std::vector<double>> values;

  ~FreeLists();
};

// Set once the thread's lists are gone: a block dropped later (by another
// thread-local object's destructor) goes straight back.
thread_local bool tListsGone = false;
thread_local FreeLists tLists;

FreeLists::~FreeLists() {
  tListsGone = true;
  for (std::size_t kind = 0; kind < kClasses; ++kind) {
    FreeBlock*& head = heads[kind];
    while (head != nullptr) {
      ASAN_UNPOISON_MEMORY_REGION(head, (kind + 1) * kStep);
      FreeBlock* const next = head->next;
      ::operator delete(head);
      head = next;
    }
  }
}

std::size_t sizeClass(std::size_t bytes) { return (bytes + kStep - 1) / kStep - 1; }

}  // namespace

void* allocateFeatexBlock(std::size_t bytes) {
  if (bytes == 0 || bytes > kLargestKept || tListsGone) return ::operator new(bytes);
  const std::size_t kind = sizeClass(bytes);
  FreeLists& lists = tLists;
  FreeBlock* const head = lists.heads[kind];
  if (head == nullptr) return ::operator new((kind + 1) * kStep);
  ASAN_UNPOISON_MEMORY_REGION(head, (kind + 1) * kStep);
  lists.heads[kind] = head->next;
  --lists.counts[kind];
  return head;
}

void releaseFeatexBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes == 0 || bytes > kLargestKept || tListsGone) {
    ::operator delete(block);
    return;
  }
  const std::size_t kind = sizeClass(bytes);
  FreeLists& lists = tLists;
  if (lists.counts[kind] >= kMostKeptPerClass) {
    ::operator delete(block);
    return;
  }
  auto* const freed = static_cast<FreeBlock*>(block);
  freed->next = lists.heads[kind];
  lists.heads[kind] = freed;
  ++lists.counts[kind];
  // A kept block is as untouchable as a freed one for the address checks.
  ASAN_POISON_MEMORY_REGION(freed + 1, (kind + 1) * kStep - sizeof(FreeBlock));
}

std::vector<double> takeFeatexValues() noexcept {
  if (tListsGone) return {};
  FreeLists& lists = tLists;
  if (lists.values.empty()) return {};
  std::vector<double> taken = std::move(lists.values.back());
  lists.values.pop_back();
  taken.clear();
  return taken;
}

void giveBackFeatexValues(std::vector<double>&& values) noexcept {
  if (tListsGone || values.capacity() == 0 || values.capacity() > kLargestKeptValueList) return;
  FreeLists& lists = tLists;
  if (lists.values.size() >= kMostKeptValueLists) return;
  if (lists.values.capacity() == 0) {
    try {
      lists.values.reserve(kMostKeptValueLists);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  lists.values.push_back(std::move(values));
}

FeatexArena::FeatexArena(std::size_t bytes) : mCapacity(bytes) {
  if (bytes != 0) mBlock = static_cast<unsigned char*>(allocateFeatexBlock(bytes));
}

FeatexArena::~FeatexArena() {
  for (const auto& block : mOverflow) releaseFeatexBlock(block.first, block.second);
  releaseFeatexBlock(mBlock, mCapacity);
}

void* FeatexArena::takeOwnBlock(std::size_t bytes, std::size_t alignment) {
  // Blocks have operator new's alignment.
  if (alignment > kStep) throw std::bad_alloc();
  mOverflow.reserve(mOverflow.size() + 1);
  void* const block = allocateFeatexBlock(bytes == 0 ? 1 : bytes);
  mOverflow.emplace_back(block, bytes == 0 ? 1 : bytes);
  return block;
}

}  // namespace ravix
