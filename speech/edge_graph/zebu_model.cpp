/*
 * Reads a binary model in place and manages a fixed memory region. ZebuModel checks the header,
 * ObjectView finds values by key hash and returns their offsets from the start of the blob, and
 * the typed getters read them through bounds-checked words. Tensor records point into the blob,
 * which therefore has to outlive models, views and records. Arena is independent of the model:
 * init hands it a region, which it splits into blocks linked in address order, their descriptors
 * coming from a pool that does not grow.
 */
#include "ravix/edge_graph/zebu_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ravix {
namespace edge_graph {
namespace {

constexpr uint32_t kFnvOffset = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr char kMagic[] = {'Z', 'E', 'B', 'U'};
constexpr size_t kWord = 4;
constexpr size_t kObjectHeader = 16;  // tag, two unused words, entry count
constexpr size_t kEntryBytes = 8;
constexpr size_t kMaxRank = 4;
// Far beyond any model a blob can describe, and small enough that byte
// sizes never overflow.
constexpr int64_t kMaxElements = int64_t{1} << 32;

[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error("Malformed ZEBU model: " + what); }

}  // namespace

uint32_t keyHash(const std::string& key) {
  uint32_t h = kFnvOffset;
  // XOR comes before the multiplication, as in 32-bit FNV-1a, and the product wraps modulo 2^32.
  // Unsigned bytes keep characters above 127 from being sign-extended into the hash.
  for (unsigned char b : key) h = (h ^ b) * kFnvPrime;
  return h;
}

ZebuModel::ZebuModel(const std::vector<uint8_t>& blob) : data_(blob.data()), size_(blob.size()) {
  // The length test comes first, so memcmp does not read beyond a short or empty blob.
  if (size_ < kRootOffset + kObjectHeader || std::memcmp(data_, kMagic, sizeof kMagic) != 0)
    malformed("no \"ZEBU\" magic");
  if (word(kWord) != size_)
    malformed("the stated size " + std::to_string(word(kWord)) + " is not the blob's " + std::to_string(size_));
}

void ZebuModel::checkRange(size_t offset, size_t bytes) const {
  // Written as a subtraction because offset + bytes could wrap around; the first test keeps size_
  // - offset from going below zero.
  if (offset > size_ || bytes > size_ - offset)
    malformed(std::to_string(bytes) + " bytes at " + std::to_string(offset) + " lie past the end of " +
              std::to_string(size_));
}

// Assembles a little-endian word byte by byte, so neither the host's byte order nor the alignment
// of the offset matters.
uint32_t ZebuModel::word(size_t offset) const {
  checkRange(offset, kWord);
  const uint8_t* p = data_ + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

ObjectView::ObjectView(const ZebuModel& model, size_t offset) : model_(&model), offset_(offset) {
  count_ = model.word(offset + 3 * kWord);
  // With the whole entry table checked here, find can step through the slots without leaving the
  // blob. For 2 entries the values start 16 + 2 * 8 = 32 bytes after the object.
  model.checkRange(offset + kObjectHeader, static_cast<size_t>(count_) * kEntryBytes);
  valueArea_ = offset + kObjectHeader + static_cast<size_t>(count_) * kEntryBytes;
}

uint32_t ObjectView::typeTag() const { return model_->word(offset_); }

size_t ObjectView::find(uint32_t hash) const {
  if (count_ == 0) return kAbsent;
  const uint32_t start = hash % count_;
  for (uint32_t probe = 0; probe < count_; ++probe) {
    // Linear probing that wraps: with 5 entries and hash % 5 == 3 the slots are visited as 3, 4,
    // 0, 1, 2. No slot ends the search early, so an absent key costs a full pass.
    const size_t entry = offset_ + kObjectHeader + static_cast<size_t>((start + probe) % count_) * kEntryBytes;
    if (model_->word(entry) != hash) continue;
    // The stored offset counts from the end of the entry table. Just one word is checked here;
    // readers check whatever lies beyond it.
    const size_t value = valueArea_ + model_->word(entry + kWord);
    model_->checkRange(value, kWord);
    return value;
  }
  return kAbsent;
}

size_t ObjectView::required(const std::string& key) const {
  const size_t value = find(key);
  if (value == kAbsent) malformed("no \"" + key + "\"");
  return value;
}

int32_t ObjectView::getInt(const std::string& key) const {
  const size_t value = required(key);
  // The value's second word is its element count and the elements follow it; with several elements
  // the first is returned.
  if (model_->word(value + kWord) == 0) malformed("\"" + key + "\" holds no element");
  return static_cast<int32_t>(model_->word(value + 2 * kWord));
}

size_t ObjectView::getInts(const std::string& key, int32_t* destination, size_t capacity) const {
  const size_t value = find(key);
  // An absent key is not an error here: the destination keeps what it held.
  if (value == kAbsent) return 0;
  const size_t count = model_->word(value + kWord);
  if (count > capacity) malformed("\"" + key + "\" holds " + std::to_string(count) + " elements, at most " +
                                  std::to_string(capacity) + " expected");
  model_->checkRange(value + 2 * kWord, count * kWord);
  for (size_t i = 0; i < count; ++i) destination[i] = static_cast<int32_t>(model_->word(value + (2 + i) * kWord));
  return count;
}

std::vector<ObjectView> ObjectView::getArray(const std::string& key) const {
  const size_t value = required(key);
  const size_t count = model_->word(value);
  // Checked before reserve, so a damaged count cannot ask for more memory than the blob's own size
  // justifies.
  model_->checkRange(value + kWord, count * kWord);
  std::vector<ObjectView> objects;
  objects.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Offsets in an array count from the array value itself: a value at 200 with a stored 40 leads
    // to an object at 240.
    const size_t at = value + model_->word(value + (1 + i) * kWord);
    if (at == offset_) malformed("an object that holds itself");
    objects.emplace_back(*model_, at);
  }
  return objects;
}

int32_t elementBytes(int32_t type) {
  switch (type) {
    case 1:
    case 4:
    case 7:
      return 4;
    case 2:
    case 5:
      return 2;
    case 3:
    case 6:
    case 8:
      return 1;
    default:
      // An unknown type gives zero bytes, so byteSize is 0 and such a tensor passes the data size
      // check.
      return 0;
  }
}

int64_t TensorRecord::elementCount() const {
  int64_t count = 1;
  // A zero dimension counts as 1, so unused slots do not wipe out the product: [3, 0, 0, 0] has 3
  // elements.
  for (int32_t s : shape) count *= s == 0 ? 1 : s;
  return count;
}

int64_t TensorRecord::byteSize() const { return elementCount() * elementBytes(type); }

TensorRecord parseTensor(const ObjectView& descriptor) {
  TensorRecord t;
  t.type = descriptor.getInt("dtype");
  t.rank = descriptor.getInt("rank");
  t.layout = descriptor.getInt("layout");
  descriptor.getInts("shape", t.shape, kMaxRank);
  int64_t elements = 1;
  for (int32_t s : t.shape) {
    if (s < 0) malformed("a negative tensor dimension");
    // Checked after each factor: the product so far is at most 2^32 and a dimension is below 2^31,
    // so the next product still fits in 64 bits.
    elements *= s == 0 ? 1 : s;
    if (elements > kMaxElements) malformed("a tensor of more than " + std::to_string(kMaxElements) + " elements");
  }
  // copyShape uses the rank as its loop bound over shape, so it must not exceed the array.
  if (t.rank < 0 || t.rank > static_cast<int32_t>(kMaxRank)) malformed("a tensor of rank " + std::to_string(t.rank));
  const size_t value = descriptor.find("data");
  if (value == ObjectView::kAbsent) return t;
  const ZebuModel& model = descriptor.model();
  // Data length is stored in words, so it may exceed the tensor's need: 7 one-byte elements take 2
  // words, 8 bytes.
  const uint64_t stored = static_cast<uint64_t>(model.word(value + kWord)) * kWord;
  const int64_t bytes = t.byteSize();
  if (bytes < 0 || static_cast<uint64_t>(bytes) > stored)
    malformed("a tensor of " + std::to_string(bytes) + " bytes with " + std::to_string(stored) + " bytes of data");
  model.checkRange(value + 2 * kWord, static_cast<size_t>(stored));
  t.data = model.data() + value + 2 * kWord;
  return t;
}

size_t parseTensorArray(const ObjectView& root, const std::string& key, std::vector<TensorRecord>& records) {
  const std::vector<ObjectView> descriptors = root.getArray(key);
  // Appends without clearing, so several arrays can be gathered in one vector; if a descriptor is
  // refused, the records before it stay.
  for (const ObjectView& d : descriptors) records.push_back(parseTensor(d));
  return descriptors.size();
}

size_t outputsMemorySize(const ZebuModel& model) {
  std::vector<TensorRecord> outputs;
  const size_t count = parseTensorArray(model.root(), "outputs", outputs);
  size_t bytes = count * sizeof(TensorRecord);
  // Only the first output's data is counted, while every output adds a record: two outputs, the
  // first of 3 four-byte elements, give 2 records plus 12 bytes.
  if (!outputs.empty()) bytes += static_cast<size_t>(outputs.front().byteSize());
  return bytes;
}

void copyShape(const std::vector<TensorRecord>& tensors, int32_t index, TensorRecord& destination) {
  // Indices start at 1, so 0 is refused and index 1 means tensors[0].
  if (index < 1 || static_cast<size_t>(index) > tensors.size())
    throw std::out_of_range("no tensor " + std::to_string(index) + " of " + std::to_string(tensors.size()));
  const TensorRecord& source = tensors[static_cast<size_t>(index - 1)];
  destination.type = source.type;
  destination.rank = source.rank;
  for (int32_t i = 0; i < source.rank; ++i) destination.shape[i] = source.shape[i];
}

void Arena::init(uint8_t* region, size_t size, size_t blockCount) {
  region_ = region;
  size_ = size;
  // At least one descriptor is needed, since reset describes the whole region with pool_[0].
  pool_.assign(std::max<size_t>(blockCount, 1), Block());
  reset();
}

void Arena::reset() {
  for (Block& b : pool_) b = Block();
  head_ = 0;
  pool_[0].inUse = true;
  pool_[0].free = true;
  pool_[0].size = size_;
  pool_[0].address = region_;
  lastTookHigh_ = false;
}

int32_t Arena::takeDescriptor() {
  for (size_t i = 0; i < pool_.size(); ++i) {
    if (pool_[i].inUse) continue;
    pool_[i] = Block();
    pool_[i].inUse = true;
    return static_cast<int32_t>(i);
  }
  return -1;
}

void Arena::giveBack(int32_t index) { pool_[static_cast<size_t>(index)] = Block(); }

void* Arena::allocate(size_t size, size_t alignment) {
  if (head_ < 0 || alignment == 0) return nullptr;
  // Room for the worst rounding: 10 bytes aligned to 16 reserve 25, so moving the start up by as
  // much as 15 still leaves 10.
  const size_t reserved = size + alignment - 1;
  const Block& first = pool_[static_cast<size_t>(head_)];
  // Picks the end of the found block to carve from, not the block, which is the first fit from the
  // head. The low end is used after a high allocation or whenever the head block itself is free
  // and large enough.
  const bool low = lastTookHigh_ || (first.free && first.size >= reserved);
  int32_t found = head_;
  while (found >= 0 && !(pool_[static_cast<size_t>(found)].free && pool_[static_cast<size_t>(found)].size >= reserved))
    found = pool_[static_cast<size_t>(found)].next;
  if (found < 0) return nullptr;
  int32_t taken = found;
  if (pool_[static_cast<size_t>(found)].size > reserved) {
    taken = takeDescriptor();
    // Nothing has been changed yet, so running out of descriptors leaves the arena intact even if
    // bytes remain.
    if (taken < 0) return nullptr;
    Block& rest = pool_[static_cast<size_t>(found)];
    Block& carved = pool_[static_cast<size_t>(taken)];
    carved.size = reserved;
    rest.size -= reserved;
    if (low) {
      carved.offset = rest.offset;
      rest.offset += reserved;
      carved.previous = rest.previous;
      carved.next = found;
      if (rest.previous >= 0) pool_[static_cast<size_t>(rest.previous)].next = taken;
      else head_ = taken;
      rest.previous = taken;
    } else {
      // rest.size is already reduced, so this is the block's top end: offset 100 with 924 bytes,
      // less 100, gives 100 + 824 = 924.
      carved.offset = rest.offset + rest.size;
      carved.next = rest.next;
      carved.previous = found;
      if (rest.next >= 0) pool_[static_cast<size_t>(rest.next)].previous = taken;
      rest.next = taken;
    }
  }
  Block& block = pool_[static_cast<size_t>(taken)];
  block.free = false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(region_) + block.offset;
  const uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
  block.address = reinterpret_cast<uint8_t*>(aligned);
  lastTookHigh_ = !low;
  return block.address;
}

void Arena::release(void* address) {
  int32_t index = head_;
  // Free blocks are skipped because they may still carry an old address, which also makes a
  // repeated release harmless while that address is not in use again.
  while (index >= 0 && (pool_[static_cast<size_t>(index)].free || pool_[static_cast<size_t>(index)].address != address))
    index = pool_[static_cast<size_t>(index)].next;
  if (index < 0 || address == nullptr) return;
  Block* block = &pool_[static_cast<size_t>(index)];
  block->free = true;
  const int32_t previous = block->previous;
  if (previous >= 0 && pool_[static_cast<size_t>(previous)].free) {
    Block& p = pool_[static_cast<size_t>(previous)];
    p.size += block->size;
    p.next = block->next;
    if (block->next >= 0) pool_[static_cast<size_t>(block->next)].previous = previous;
    giveBack(index);
    // The previous block survives the merge, so the merge with the next one must extend it and
    // link back to its index.
    index = previous;
    block = &p;
  }
  const int32_t next = block->next;
  if (next >= 0 && pool_[static_cast<size_t>(next)].free) {
    Block& n = pool_[static_cast<size_t>(next)];
    block->size += n.size;
    block->next = n.next;
    if (n.next >= 0) pool_[static_cast<size_t>(n.next)].previous = index;
    giveBack(next);
  }
}

size_t Arena::freeBlocks() const {
  size_t count = 0;
  for (int32_t i = head_; i >= 0; i = pool_[static_cast<size_t>(i)].next)
    if (pool_[static_cast<size_t>(i)].free) ++count;
  return count;
}

}  // namespace edge_graph
}  // namespace ravix
