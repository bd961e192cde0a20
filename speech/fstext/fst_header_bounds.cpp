/*
 * Walks the header of a serialized FST and throws std::runtime_error if a field would run past the
 * buffer. The walk follows the file's field order, as each step starts where the last one ended.
 * Values are read in the machine's byte order, and only lengths, counts and flags influence the
 * walk.
 */
#include "ravix/fstext/fst_header_bounds.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ravix {

namespace {

constexpr int32_t kHasInputSymbols = 1;
constexpr int32_t kHasOutputSymbols = 2;

class HeaderWalk {
 public:
  HeaderWalk(const char* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    require(sizeof(T));
    T value;
    // Copied bytewise because strings of odd length leave later fields unaligned.
    std::memcpy(&value, data_ + position_, sizeof value);
    position_ += sizeof value;
    return value;
  }
  void skipString() {
    const int32_t length = take<int32_t>();
    if (length < 0) fail();
    require(static_cast<size_t>(length));
    position_ += static_cast<size_t>(length);
  }
  void skipSymbolTable() {
    take<int32_t>();
    skipString();
    take<int64_t>();
    const int64_t count = take<int64_t>();
    // Each entry takes a length word and a key at least.
    if (count < 0 || static_cast<uint64_t>(count) > (size_ - position_) / 12) fail();
    for (int64_t k = 0; k < count; ++k) {
      skipString();
      take<int64_t>();
    }
  }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("Failed to read FST header"); }
  void require(size_t bytes) const {
    // position_ never exceeds size_, so the subtraction cannot wrap, whereas position_ + bytes
    // could.
    if (bytes > size_ - position_) fail();
  }
  const char* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

void checkFstHeaderBounds(const char* data, size_t size) {
  HeaderWalk walk(data, size);
  walk.take<int32_t>();  // magic, checked by the library
  walk.skipString();     // FST type
  walk.skipString();     // arc type
  walk.take<int32_t>();  // version
  const int32_t flags = walk.take<int32_t>();
  walk.take<uint64_t>();  // properties
  walk.take<int64_t>();   // start
  walk.take<int64_t>();   // states
  walk.take<int64_t>();   // arcs
  // The input table precedes the output table, and each is present only when its flag is set.
  if (flags & kHasInputSymbols) walk.skipSymbolTable();
  if (flags & kHasOutputSymbols) walk.skipSymbolTable();
}

}  // namespace ravix
