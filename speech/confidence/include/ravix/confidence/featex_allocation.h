// Storage for feature extractors: one extractor is made for every scored
// unit and dropped after it, hundreds per result, so their blocks (each the
// extractor and its reference count, one allocation) are kept on a list of
// the thread that dropped them and handed to the next extractor of that
// size made on that thread. Each thread's lists are its own (no locking;
// a block may be dropped on another thread than the one that made it) and
// are given back when the thread ends.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "ravix/confidence/confidence_feature_extractor.h"
#include "ravix_export.h"

namespace ravix {

// A block of at least `bytes` bytes, aligned as operator new aligns.
RAVIX_API void* allocateFeatexBlock(std::size_t bytes);
// Gives back a block of allocateFeatexBlock(bytes).
RAVIX_API void releaseFeatexBlock(void* block, std::size_t bytes) noexcept;

// An empty list of values, with the room of one an extractor of this thread
// gave back (none when there is none), and the giving back: an extractor
// collecting a value per frame fills one for every unit.
RAVIX_API std::vector<double> takeFeatexValues() noexcept;
RAVIX_API void giveBackFeatexValues(std::vector<double>&& values) noexcept;

template <typename T>
struct FeatexAllocator {
  using value_type = T;
  FeatexAllocator() = default;
  template <typename U>
  FeatexAllocator(const FeatexAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocateFeatexBlock(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { releaseFeatexBlock(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const FeatexAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const FeatexAllocator<U>&) const noexcept {
    return false;
  }
};

// A new extractor and its reference count in one block of the thread's lists.
template <typename Extractor, typename... Args>
boost::shared_ptr<Extractor> makeFeatex(Args&&... args) {
  return boost::allocate_shared<Extractor>(FeatexAllocator<Extractor>(), std::forward<Args>(args)...);
}

// Room for the objects of one unit made one after another: the
// components of an aggregate share one block of the thread's lists. What
// does not fit the block goes into a block of its own; used() says how
// large a block would have held everything. The arena gives its blocks
// back when dropped; it destroys nothing it made.
class RAVIX_API FeatexArena {
 public:
  // A block of `bytes` bytes (none for 0).
  explicit FeatexArena(std::size_t bytes);
  ~FeatexArena();
  FeatexArena(const FeatexArena&) = delete;
  FeatexArena& operator=(const FeatexArena&) = delete;

  template <typename T, typename... Args>
  T* make(Args&&... args) {
    return new (take(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // Room for `count` objects of T, not made.
  template <typename T>
  T* room(std::size_t count) {
    return static_cast<T*>(take(sizeof(T) * count, alignof(T)));
  }
  std::size_t used() const { return mUsed; }

 private:
  void* take(std::size_t bytes, std::size_t alignment) {
    const std::size_t at = (mUsed + alignment - 1) / alignment * alignment;
    mUsed = at + bytes;
    if (mUsed <= mCapacity && alignment <= alignof(std::max_align_t)) return mBlock + at;
    return takeOwnBlock(bytes, alignment);
  }
  void* takeOwnBlock(std::size_t bytes, std::size_t alignment);

  unsigned char* mBlock = nullptr;
  std::size_t mCapacity = 0;
  std::size_t mUsed = 0;
  // Blocks of their own, with their sizes.
  std::vector<std::pair<void*, std::size_t>> mOverflow;
};

template <typename Extractor, typename... Args>
SharedFeatexMaker::Made SharedFeatexMaker::make(Args&&... args) const {
  return makeFeatex<Extractor>(std::forward<Args>(args)...);
}

template <typename Extractor, typename... Args>
ArenaFeatexMaker::Made ArenaFeatexMaker::make(Args&&... args) const {
  return arena.make<Extractor>(std::forward<Args>(args)...);
}

}  // namespace ravix
