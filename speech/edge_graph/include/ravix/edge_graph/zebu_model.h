// The edge graph runtime's model container ("ZEBU"): a tree of key-value
// objects whose keys are stored as 32-bit FNV-1a hashes, tensor
// descriptors whose constant data is used in place, and the arena that
// hands out the kernels' scratch memory. Models come from downloads: every
// read is checked against the blob, and a malformed model is refused with
// std::runtime_error instead of being read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {
namespace edge_graph {

// FNV-1a over the key's bytes.
RAVIX_API uint32_t keyHash(const std::string& key);

class ZebuModel;

// One object of a model: its entries and their values.
class RAVIX_API ObjectView {
 public:
  ObjectView(const ZebuModel& model, size_t offset);

  bool has(const std::string& key) const { return find(keyHash(key)) != kAbsent; }
  // The value's offset in the blob, kAbsent without such a key.
  size_t find(uint32_t hash) const;
  size_t find(const std::string& key) const { return find(keyHash(key)); }
  // The first element of a 32-bit value; the key must be present.
  int32_t getInt(const std::string& key) const;
  // The elements of a 32-bit array into `destination` (room for
  // `capacity`); the count, 0 without the key. More than `capacity`
  // elements are refused.
  size_t getInts(const std::string& key, int32_t* destination, size_t capacity) const;
  // The objects of an array value; the key must be present.
  std::vector<ObjectView> getArray(const std::string& key) const;
  uint32_t typeTag() const;
  size_t offset() const { return offset_; }
  const ZebuModel& model() const { return *model_; }

  static constexpr size_t kAbsent = static_cast<size_t>(-1);

 private:
  size_t required(const std::string& key) const;

  const ZebuModel* model_;
  size_t offset_;
  uint32_t count_;
  size_t valueArea_;
};

class RAVIX_API ZebuModel {
 public:
  // Checks the magic and that the stated size is the blob's; the blob must
  // outlive the model and what it hands out.
  explicit ZebuModel(const std::vector<uint8_t>& blob);
  ZebuModel(std::vector<uint8_t>&&) = delete;  // it would outlive its blob

  ObjectView root() const { return ObjectView(*this, kRootOffset); }
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  // The little-endian word at `offset`; past the end: std::runtime_error.
  uint32_t word(size_t offset) const;
  // Throws unless [offset, offset + bytes) lies in the blob.
  void checkRange(size_t offset, size_t bytes) const;

  static constexpr size_t kRootOffset = 8;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A tensor as the kernels see it.
struct RAVIX_API TensorRecord {
  int32_t type = 0;
  int32_t rank = 0;
  int32_t shape[4] = {0, 0, 0, 0};
  // The constant contents inside the blob, or null until storage is given.
  const uint8_t* data = nullptr;
  int32_t layout = 0;

  // The product of the shape, a 0 slot counting as 1.
  int64_t elementCount() const;
  // 0 for an unknown element type.
  int64_t byteSize() const;
};

// Bytes per element of an element type; 0 for an unknown one.
RAVIX_API int32_t elementBytes(int32_t type);

RAVIX_API TensorRecord parseTensor(const ObjectView& descriptor);
// Every descriptor of the array under `key`, appended; their count.
RAVIX_API size_t parseTensorArray(const ObjectView& root, const std::string& key, std::vector<TensorRecord>& records);
// One tensor record per output plus the byte size of the first output.
RAVIX_API size_t outputsMemorySize(const ZebuModel& model);
// Element type, rank and the first rank shape slots of tensor `index`
// (counted from 1) into `destination`.
RAVIX_API void copyShape(const std::vector<TensorRecord>& tensors, int32_t index, TensorRecord& destination);

// Scratch memory: a caller's region and a fixed pool of block descriptors,
// first fit, allocations alternating between the two ends of free blocks.
class RAVIX_API Arena {
 public:
  void init(uint8_t* region, size_t size, size_t blockCount);
  void reset();
  // Null when no free block is large enough or the pool is used up.
  void* allocate(size_t size, size_t alignment);
  // An address that is no allocated block does nothing.
  void release(void* address);
  // Free blocks in list order, for inspection.
  size_t freeBlocks() const;
  // Bytes of one block descriptor.
  static size_t descriptorBytes() { return sizeof(Block); }

 private:
  struct Block {
    int32_t previous = -1;
    int32_t next = -1;
    size_t offset = 0;
    uint8_t* address = nullptr;
    size_t size = 0;
    bool free = false;
    bool inUse = false;
  };
  int32_t takeDescriptor();
  void giveBack(int32_t index);

  uint8_t* region_ = nullptr;
  size_t size_ = 0;
  std::vector<Block> pool_;
  int32_t head_ = -1;
  bool lastTookHigh_ = false;
};

}  // namespace edge_graph
}  // namespace ravix
