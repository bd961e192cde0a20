/*
 * Reads, checks, decodes and writes decoding graphs whose states and arcs are packed as
 * variable-width bit fields, working directly on a memory-mapped file. Reading parses the FST
 * header, then builds the algorithm object, whose constructor checks the state table and the arc
 * records before anything is decoded. After that, decode() trusts those checks and turns one
 * state's bits into ordinary arcs. States listed as big are decoded once at load time and kept;
 * others are decoded on request, either into a ring cache with eviction or into a buffer owned by
 * a standalone arc view. Writing lays the same tables out again with freshly computed offsets.
 */
#include "ravix/fstext/compact_hclg_fst.h"

#include <algorithm>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/fst_header_bounds.h"

namespace fst {

namespace {

constexpr int kHclgFileVersion = 2;
constexpr char kHclgPadding = static_cast<char>(0xAA);
constexpr uint32_t kHclgMaxWidth = 64;
// Caps the next-state width as well as the two label widths.
constexpr uint32_t kHclgMaxLabelBits = 32;
// Each arc code keeps three flags in its low bits: 1 for an explicit next state, 2 for an input
// label, 4 for an output label. The weight index sits above them.
constexpr uint32_t kHclgCodeBits = 3;
// Six 8-byte fields: offset and size for the weights, the states and the arcs. write() must
// reserve this space before it can place the first table.
constexpr uint64_t kHclgTableFieldBytes = 48;
const std::string kHclgName = "RavixCompactConstHCLGFstAlgorithm ";

std::runtime_error hclgRefused(const std::string& what) {
  return std::runtime_error("compact-hclg-fst file refused: " + what);
}

std::string hclgBracketed(const std::string& text, uint64_t value) { return text + " [" + std::to_string(value) + "]"; }

// Little-endian fields read from the mapping, never past its end.
class HclgCursor {
 public:
  // Keeps a reference to the mapping, so the mapping must outlive the cursor.
  HclgCursor(const ravix::MemoryMap& mapping, uint64_t position) : mapping_(mapping), position_(position) {}
  // Assembles the value byte by byte, so host byte order doesn't matter: bytes 34 12 (hex) give
  // 0x1234. At most 8 bytes fit the result.
  uint64_t read(uint32_t bytes) {
    // Comparing against the remaining size, rather than adding bytes to position_, keeps the test
    // from wrapping around. The first half must hold before the subtraction is meaningful.
    if (position_ > mapping_.size() || bytes > mapping_.size() - position_) throw hclgRefused("truncated table fields");
    uint64_t value = 0;
    for (uint32_t k = 0; k < bytes; ++k) value |= uint64_t{static_cast<uint8_t>(mapping_.begin()[position_ + k])} << (8 * k);
    position_ += bytes;
    return value;
  }
  uint64_t position() const { return position_; }
  uint64_t left() const { return position_ > mapping_.size() ? 0 : mapping_.size() - position_; }

 private:
  const ravix::MemoryMap& mapping_;
  uint64_t position_;
};

// Turns a file offset from the header into a pointer, once the section is known to be aligned, to
// start after the table fields and to end within the mapping.
const char* hclgSection(const ravix::MemoryMap& mapping, uint64_t tableEnd, uint64_t offset, uint64_t bytes,
                        const char* name) {
  if (offset % 8 != 0) throw hclgRefused(hclgBracketed(std::string(name) + " offset not aligned", offset));
  if (offset < tableEnd) throw hclgRefused(hclgBracketed(std::string(name) + " offset inside the header", offset));
  if (offset > mapping.size() || bytes > mapping.size() - offset) {
    throw hclgRefused(hclgBracketed(std::string(name) + " table beyond the end of the file at offset", offset));
  }
  return mapping.begin() + offset;
}

// Refuses counts for which bitCount + 63 would wrap, since a wrapped byte size could slip past the
// bounds test in hclgSection().
uint64_t hclgBitBytes(uint64_t bitCount) {
  if (bitCount > std::numeric_limits<uint64_t>::max() - 63) throw hclgRefused("bit count too large");
  return ravix::packedBytes(bitCount);
}

void checkHclgWidth(uint32_t width, uint32_t most, const char* name) {
  if (width < 1 || width > most) throw hclgRefused(hclgBracketed(std::string(name) + " out of range", width));
}

void writeHclgBytes(std::ostream& out, const void* data, uint64_t bytes) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// Mirror of HclgCursor::read(); bytes may be at most 8, the size of the buffer.
void writeHclgLittle(std::ostream& out, uint64_t value, uint32_t bytes) {
  char buffer[8];
  for (uint32_t k = 0; k < bytes; ++k) buffer[k] = static_cast<char>(value >> (8 * k));
  writeHclgBytes(out, buffer, bytes);
}

// Writes nothing when the stream is already at or past offset. A failed tellp() gives -1, which
// becomes the largest unsigned value and therefore also writes nothing.
void padHclgTo(std::ostream& out, uint64_t offset) {
  const auto position = static_cast<uint64_t>(out.tellp());
  if (position < offset) out << std::string(offset - position, kHclgPadding);
}

uint64_t hclgAlignedDown(uint64_t position) { return position / ravix::MEMALIGN * ravix::MEMALIGN; }

}  // namespace

std::string CompactHclgWidths::describe() const {
  std::ostringstream text;
  text << "mWeightBits: " << unsigned{weightBits} << ", mStateBits: " << unsigned{stateBits}
       << ", mILabelBits: " << unsigned{iLabelBits} << ", mOLabelBits: " << unsigned{oLabelBits}
       << ", mArcOffsetBits: " << unsigned{arcOffsetBits};
  return text.str();
}

// Parses the fields in the order write() emits them, and the checks build on each other: widths
// first, then table bounds, then state offsets, then arc records. Only after that is decode()
// used. weights_ points into the mapping, which must therefore outlive this object.
RavixCompactConstHCLGFstAlgorithm::RavixCompactConstHCLGFstAlgorithm(const ravix::MemoryMap& mapping,
                                                                     uint64_t position, StateId numStates) {
  // The hash map needs its empty key before any insertion. -1 can serve because listed states
  // below zero are refused further down.
  bigStates_.set_empty_key(-1);
  HclgCursor cursor(mapping, position);
  widths_.weightBits = static_cast<uint8_t>(cursor.read(1));
  widths_.stateBits = static_cast<uint8_t>(cursor.read(1));
  widths_.iLabelBits = static_cast<uint8_t>(cursor.read(1));
  widths_.oLabelBits = static_cast<uint8_t>(cursor.read(1));
  widths_.arcOffsetBits = static_cast<uint8_t>(cursor.read(1));
  ravix::util::logMessage(ravix::util::LOG_DEBUG, kHclgName + widths_.describe());
  // An arc code is the weight index plus three flag bits and is fetched as one value of up to 64
  // bits, so the index may take at most 61.
  checkHclgWidth(widths_.weightBits, kHclgMaxWidth - kHclgCodeBits, "mWeightBits");
  checkHclgWidth(widths_.stateBits, kHclgMaxLabelBits, "mStateBits");
  checkHclgWidth(widths_.iLabelBits, kHclgMaxLabelBits, "mILabelBits");
  checkHclgWidth(widths_.oLabelBits, kHclgMaxLabelBits, "mOLabelBits");
  checkHclgWidth(widths_.arcOffsetBits, kHclgMaxWidth, "mArcOffsetBits");
  if (widths_.entryBits() > kHclgMaxWidth)
    throw hclgRefused(hclgBracketed("state entry width above 64 bits", widths_.entryBits()));
  codeBits_ = widths_.weightBits + kHclgCodeBits;
  weightMask_ = ravix::lowBits(widths_.weightBits);

  // The field is stored unsigned; a set top bit shows up as a negative count after the conversion
  // and is refused.
  const auto maxArcs = static_cast<int32_t>(static_cast<uint32_t>(cursor.read(4)));
  if (maxArcs < 0) throw hclgRefused("negative max arcs");
  maxArcs_ = maxArcs;
  const uint64_t bigCount = cursor.read(8);
  // Checked before reserve(), so that a huge count can't trigger a huge allocation. Each listed
  // state takes 4 bytes.
  if (bigCount > cursor.left() / 4)
    throw hclgRefused(hclgBracketed("big-state list beyond the end of the file", bigCount));
  std::vector<StateId> big;
  big.reserve(bigCount);
  for (uint64_t k = 0; k < bigCount; ++k) {
    const auto s = static_cast<StateId>(static_cast<uint32_t>(cursor.read(4)));
    if (s < 0 || s >= numStates)
      throw hclgRefused(hclgBracketed("big state outside the states", static_cast<uint32_t>(s)));
    big.push_back(s);
  }
  uint64_t fields[6];
  for (auto& field : fields) field = cursor.read(8);
  const uint64_t tableEnd = cursor.position();
  weightCount_ = fields[1];
  // Dividing the file size keeps weightCount_ * sizeof(float) from overflowing in the section
  // check that follows.
  if (weightCount_ > mapping.size() / sizeof(float))
    throw hclgRefused(hclgBracketed("weight count beyond the file", weightCount_));
  weights_ = reinterpret_cast<const float*>(
      hclgSection(mapping, tableEnd, fields[0], weightCount_ * sizeof(float), "weights"));
  states_ = ravix::BitPacker(hclgSection(mapping, tableEnd, fields[2], hclgBitBytes(fields[3]), "state"), fields[3]);
  arcs_ = ravix::BitPacker(hclgSection(mapping, tableEnd, fields[4], hclgBitBytes(fields[5]), "arc"), fields[5]);
  // Every arc takes at least its code: no state has more arcs than the arc
  // stream holds, whatever the header says (a lying count would size every
  // decoding buffer).
  maxArcs_ = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(maxArcs_), fields[5] / codeBits_));
  // Must precede the loops below: it refuses a negative numStates, which would otherwise size the
  // vector, and it establishes the ordered offsets that checkArcs() subtracts.
  checkStates(numStates);

  std::vector<bool> listed(static_cast<size_t>(numStates), false);
  for (const StateId s : big) listed[static_cast<size_t>(s)] = true;
  for (StateId s = 0; s < numStates; ++s) {
    // Standalone arc views look big states up among the pre-decoded ones and fail if they find
    // none, so an unlisted big state is refused at load.
    if (isBig(s) && !listed[static_cast<size_t>(s)]) {
      throw hclgRefused(hclgBracketed("big state missing from the list", static_cast<uint64_t>(s)));
    }
    checkArcs(s, numStates);
  }
  bigStates_.resize(big.size());
  for (const StateId s : big) {
    // The list may name a state twice; the second mention is skipped.
    if (bigStates_.count(s) != 0) continue;
    std::vector<Arc> arcs(kBigStateLimit);
    // decode() fills the full-sized buffer first, then the vector is cut to the number of arcs
    // found.
    arcs.resize(decode(s, arcs.data(), kBigStateLimit));
    bigStates_[s] = std::move(arcs);
  }
}

void RavixCompactConstHCLGFstAlgorithm::checkStates(StateId numStates) const {
  if (numStates < 0) throw hclgRefused("negative number of states");
  // One entry more than there are states, because the arcs of state s end where those of s + 1
  // begin. Three states with 40-bit entries need a table of at least 160 bits.
  const uint64_t entries = static_cast<uint64_t>(numStates) + 1;
  if (states_.bitCount() / widths_.entryBits() < entries) {
    throw hclgRefused(hclgBracketed("state table shorter than the states of the header", states_.bitCount()));
  }
  uint64_t previous = 0;
  for (StateId s = 0; s <= numStates; ++s) {
    const uint64_t offset = arcOffset(s);
    // Offsets that never decrease and stay within the arc stream guarantee that the end of a state
    // is not before its start, so later subtractions can't wrap.
    if (offset < previous || offset > arcs_.bitCount()) {
      throw hclgRefused(hclgBracketed("arc offset out of order or beyond the arcs at state", static_cast<uint64_t>(s)));
    }
    // The low part of a state entry is an index into the weights, not a weight. The extra closing
    // entry has to pass this test too.
    if ((entry(s) & weightMask_) >= weightCount_) {
      throw hclgRefused(hclgBracketed("final weight index beyond the weights at state", static_cast<uint64_t>(s)));
    }
    previous = offset;
  }
}

// Walks the records of s as decode() does, checking each field against the
// state's end, the weights, the states and the label range, and the count
// against max arcs.
void RavixCompactConstHCLGFstAlgorithm::checkArcs(StateId s, StateId numStates) const {
  uint64_t position = arcOffset(s);
  const uint64_t end = arcOffset(s + 1);
  const uint64_t limit = isBig(s) ? kBigStateLimit : static_cast<uint64_t>(maxArcs_);
  uint64_t count = 0;
  // An arc without an explicit next state goes to the state after the previous arc's target, and
  // the first such arc goes to s itself. From state 5, two implicit arcs reach 5 and 6; an
  // explicit 9 makes a following implicit one reach 10.
  int64_t next = s;
  // Reads one field and advances. position never passes end, so end - position stays non-negative.
  auto field = [&](uint32_t width, const char* name) {
    if (width > end - position)
      throw hclgRefused(hclgBracketed(std::string(name) + " beyond the arcs of state", static_cast<uint64_t>(s)));
    const uint64_t value = arcs_.get(position, width);
    position += width;
    return value;
  };
  auto tooLarge = [&](const char* what) {
    return hclgRefused(hclgBracketed(std::string(what) + " at state", static_cast<uint64_t>(s)));
  };
  while (position < end) {
    // Tested before reading the next record, so exactly limit arcs are accepted and one more is
    // refused.
    if (count == limit) {
      throw std::runtime_error(kHclgName + "trying to read more than " + std::to_string(limit) + " arcs!");
    }
    const uint64_t code = field(codeBits_, "arc code");
    if ((code >> kHclgCodeBits) >= weightCount_) throw tooLarge("arc weight index beyond the weights");
    if (code & 1) next = static_cast<int64_t>(field(widths_.stateBits, "next state"));
    // Applies to implicit targets as well, since counting upwards can run past the last state.
    if (next >= numStates) throw tooLarge("next state beyond the states");
    // Labels may be stored in 32 bits but are held as signed 32-bit values, so anything above
    // 2147483647 would turn negative.
    const auto labelMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // The flag is tested first, so the field is consumed only when present. Skipping or reordering
    // these reads would misalign every later field of the state.
    if (code & 2 && field(widths_.iLabelBits, "input label") > labelMax) throw tooLarge("input label too large");
    if (code & 4 && field(widths_.oLabelBits, "output label") > labelMax) throw tooLarge("output label too large");
    ++next;
    ++count;
  }
}

TropicalWeight RavixCompactConstHCLGFstAlgorithm::weight(uint64_t index) const {
  float value = 0;
  // Copying the bytes avoids reading a float object through a pointer cast from raw file bytes.
  // The index must already be below weightCount_.
  std::memcpy(&value, weights_ + index, sizeof value);
  return TropicalWeight(value);
}

// Returns null when s was not pre-decoded. The pointer refers to storage owned by this object.
const std::vector<StdArc>* RavixCompactConstHCLGFstAlgorithm::bigStateArcs(StateId s) const {
  if (bigStates_.empty()) return nullptr;
  const auto found = bigStates_.find(s);
  return found == bigStates_.end() ? nullptr : &found->second;
}

// Expands the records of s into out, which must have room for limit arcs, and returns how many
// were written. Apart from that limit it checks nothing, relying on the constructor having run
// checkArcs() over the same bits; both walks must read fields in the same order and widths.
size_t RavixCompactConstHCLGFstAlgorithm::decode(StateId s, Arc* out, size_t limit) const {
  uint64_t position = arcOffset(s);
  const uint64_t end = arcOffset(s + 1);
  int64_t next = s;
  size_t count = 0;
  while (position < end) {
    if (count == limit)
      throw std::runtime_error(kHclgName + "trying to read more than " + std::to_string(limit) + " arcs!");
    // A code of 11 (binary 1011) means weight index 1, an explicit next state and an input label,
    // with no output label.
    const uint64_t code = arcs_.get(position, codeBits_);
    position += codeBits_;
    if (code & 1) {
      next = static_cast<int64_t>(arcs_.get(position, widths_.stateBits));
      position += widths_.stateBits;
    }
    // An absent label means 0, which is epsilon.
    Arc::Label input = 0, output = 0;
    if (code & 2) {
      input = static_cast<Arc::Label>(arcs_.get(position, widths_.iLabelBits));
      position += widths_.iLabelBits;
    }
    if (code & 4) {
      output = static_cast<Arc::Label>(arcs_.get(position, widths_.oLabelBits));
      position += widths_.oLabelBits;
    }
    out[count++] = Arc(input, output, weight(code >> kHclgCodeBits), static_cast<StateId>(next));
    ++next;
  }
  return count;
}

// The format stores no arc count per state, so a state that isn't big is fully decoded just to
// count its arcs.
size_t RavixCompactConstHCLGFstAlgorithm::numArcs(StateId s) const { return CompactHclgStandaloneArcs(*this, s).count(); }

size_t RavixCompactConstHCLGFstAlgorithm::numInputEpsilons(StateId s) const {
  const CompactHclgStandaloneArcs arcs(*this, s);
  return static_cast<size_t>(std::count_if(arcs.arcs(), arcs.arcs() + arcs.count(), [](const Arc& a) { return a.ilabel == 0; }));
}

size_t RavixCompactConstHCLGFstAlgorithm::numOutputEpsilons(StateId s) const {
  const CompactHclgStandaloneArcs arcs(*this, s);
  return static_cast<size_t>(std::count_if(arcs.arcs(), arcs.arcs() + arcs.count(), [](const Arc& a) { return a.olabel == 0; }));
}

// Emits what the constructor reads, in the same order. The stream position must equal the offset
// in the final file, because the table offsets written here are later applied from the start of
// the mapping.
void RavixCompactConstHCLGFstAlgorithm::write(std::ostream& out) const {
  const uint8_t widths[5] = {widths_.weightBits, widths_.stateBits, widths_.iLabelBits, widths_.oLabelBits,
                             widths_.arcOffsetBits};
  writeHclgBytes(out, widths, sizeof widths);
  ravix::util::logMessage(ravix::util::LOG_INFO, kHclgName + widths_.describe());
  writeHclgLittle(out, static_cast<uint32_t>(maxArcs_), 4);
  writeHclgLittle(out, bigStates_.size(), 8);
  // Comes out in hash order and without duplicates; the reader doesn't depend on the order.
  for (const auto& big : bigStates_) writeHclgLittle(out, static_cast<uint32_t>(big.first), 4);
  const std::streamoff start = out.tellp();
  if (start < 0) throw std::runtime_error("compact-hclg-fst writing needs a stream with positions");
  const uint64_t stateBytes = ravix::packedBytes(states_.bitCount());
  // Rounds up to the first boundary at or after the end of the six fields. If MEMALIGN were 16 and
  // start 100, then 100 + 48 + 15 = 163 rounds down to 160.
  const uint64_t weightsOffset =
      hclgAlignedDown(static_cast<uint64_t>(start) + kHclgTableFieldBytes + ravix::MEMALIGN - 1);
  const uint64_t statesOffset = ravix::alignedOffset(weightsOffset + weightCount_ * sizeof(float));
  const uint64_t arcsOffset = ravix::alignedOffset(statesOffset + stateBytes);
  // All offsets are computed before any table is written, so the padding and the tables below must
  // follow this same layout.
  for (const uint64_t field : {weightsOffset, weightCount_, statesOffset, states_.bitCount(), arcsOffset, arcs_.bitCount()}) {
    writeHclgLittle(out, field, 8);
  }
  padHclgTo(out, weightsOffset);
  writeHclgBytes(out, weights_, weightCount_ * sizeof(float));
  padHclgTo(out, statesOffset);
  writeHclgBytes(out, states_.data(), stateBytes);
  padHclgTo(out, arcsOffset);
  writeHclgBytes(out, arcs_.data(), ravix::packedBytes(arcs_.bitCount()));
}

// slots is sized from the member numSlots, which must therefore be declared before it. numSlots is
// also the divisor for head and tail, so numArcs must be at least kAvgArcs.
HclgArcCache::HclgArcCache(uint64_t owner, int32_t numArcs)
    : owner(owner), numArcs(numArcs), numSlots(numArcs / kAvgArcs), ring(numArcs), slots(numSlots), freeArcs(numArcs) {
  index.set_empty_key(-1);
  // Eviction erases from the index, and this kind of hash map needs a reserved deleted key for
  // that, distinct from the empty one.
  index.set_deleted_key(-2);
  index.resize(numSlots);
}

// Drops the oldest cached state. Call it only while tail differs from head, since equal positions
// mean that no slot is in use.
void HclgArcCache::evictTail() {
  Slot& slot = slots[tail];
  index.erase(slot.state);
  slot.state = -1;
  tail = (tail + 1) % numSlots;
  freeArcs += static_cast<int32_t>(slot.count);
}

// Frees at least four times the largest state's arcs at once so that
// eviction runs rarely; the arcs of a state stay contiguous in the ring.
void HclgArcCache::makeRoom(int32_t maxArcs) {
  if (freeArcs >= maxArcs) return;
  bool wrapChecked = false;
  const int32_t wanted = std::min(4 * maxArcs, numArcs);
  while (freeArcs < wanted) {
    if (tail == head) {  // everything evicted
      writePosition = 0;
      freeArcs = numArcs;
      break;
    }
    if (!wrapChecked && slots[tail].first == 0) {
      // The ring wrapped here: what lies after the write position is free.
      wrapChecked = true;
      // If the stretch up to the ring's end is too short, writing restarts at 0 with nothing free
      // there yet. With 100 arcs, writePosition 95 and maxArcs 10, the 5 left don't suffice, so
      // states at the front are evicted until 40 arcs are free.
      freeArcs = numArcs - writePosition;
      if (freeArcs >= maxArcs) break;
      writePosition = 0;
      freeArcs = 0;
    }
    evictTail();
  }
  if (writePosition + maxArcs > numArcs) {  // never write past the ring
    while (tail != head) evictTail();
    writePosition = 0;
    freeArcs = numArcs;
  }
}

// Runs when the slot ring has just filled up, before head == tail can be mistaken for empty. Slots
// are copied oldest first and the index is renumbered to match: with 4 slots and tail 2, the old
// 2, 3, 0, 1 become 0 to 3, and head becomes 4 of 8. The arcs themselves don't move.
void HclgArcCache::growSlots() {
  const int32_t doubled = numSlots * 2;
  ravix::util::logMessage(ravix::util::LOG_WARN, "HCLG Arc cache: growing number of states to " +
                                                     std::to_string(doubled) + ", consider decreasing AVG_ARCS");
  std::vector<Slot> grown(doubled);
  for (int32_t k = 0; k < numSlots; ++k) {
    grown[k] = slots[(tail + k) % numSlots];
    index[grown[k].state] = k;
  }
  slots.swap(grown);
  head = numSlots;
  tail = 0;
  numSlots = doubled;
  index.resize(doubled);
}

// A hit returns the stored arcs; a miss decodes s into the ring. The returned pointer is good only
// until a later miss evicts the state and overwrites its arcs. Hits don't change the order, so
// eviction goes by age of decoding, not by last use.
const StdArc* HclgArcCache::arcs(const RavixCompactConstHCLGFstAlgorithm& algorithm, StdArc::StateId s,
                                 size_t* count) {
  const auto found = index.find(s);
  if (found != index.end()) {
    const Slot& slot = slots[found->second];
    *count = slot.count;
    return ring.data() + slot.first;
  }
  const int32_t maxArcs = algorithm.maxArcs();
  makeRoom(maxArcs);
  // May throw if s has more than maxArcs arcs. The slot and the index are filled in only
  // afterwards, so a failure leaves no entry for s.
  const size_t decoded = algorithm.decode(s, ring.data() + writePosition, static_cast<size_t>(maxArcs));
  Slot& slot = slots[head];
  slot.state = s;
  slot.first = static_cast<uint32_t>(writePosition);
  slot.count = static_cast<uint32_t>(decoded);
  index[s] = head;
  const StdArc* arcs = ring.data() + writePosition;
  // Space was reserved for the largest state, but only the arcs actually decoded are used up.
  writePosition += static_cast<int32_t>(decoded);
  freeArcs -= static_cast<int32_t>(decoded);
  head = (head + 1) % numSlots;
  // Growing replaces the slot vector and leaves slot dangling, so the results below come from
  // locals.
  if (head == tail) growSlots();
  *count = decoded;
  return arcs;
}

// Big states borrow the arcs pre-decoded by the algorithm, which must then outlive this object;
// others are decoded into the object's own buffer, independent of any cache.
CompactHclgStandaloneArcs::CompactHclgStandaloneArcs(const RavixCompactConstHCLGFstAlgorithm& algorithm,
                                                     StdArc::StateId s) {
  if (algorithm.isBig(s)) {
    const auto* arcs = algorithm.bigStateArcs(s);
    if (arcs == nullptr) RAVIX_THROW_AT("assertion \"it != mBigStateArcMap.end()\" failed");
    arcs_ = arcs->data();
    count_ = arcs->size();
    return;
  }
  buffer_.resize(static_cast<size_t>(algorithm.maxArcs()));
  count_ = algorithm.decode(s, buffer_.data(), buffer_.size());
  arcs_ = buffer_.data();
}

// Fills impl from its own mapping. The algorithm keeps pointers into that mapping, so it must stay
// in place as long as the algorithm is used.
void readCompactHclg(const boost::filesystem::path& path,
                     RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstHCLGFstAlgorithm>* impl) {
  const ravix::MemoryMap& mapping = impl->mapping();
  // Runs before the generic header reader sees the bytes.
  ravix::checkFstHeaderBounds(mapping.begin(), mapping.size());
  boost::iostreams::stream<boost::iostreams::array_source> in(mapping.begin(), mapping.size());
  FstHeader header;
  const FstReadOptions options(path.string());
  bool read = false;
  // An exception from the header reader is reported in the same way as an ordinary failed read.
  try {
    read = impl->readHeader(in, options, &header);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read || !in) throw std::runtime_error("Failed to read FST header");
  const auto numStates = impl->NumStates();
  const auto start = impl->Start();
  if (numStates < 0) throw hclgRefused("negative number of states");
  // A missing start state is accepted only for a graph without states; with zero states it is also
  // the only accepted value.
  if (start < kNoStateId || start >= numStates || (start == kNoStateId && numStates != 0)) {
    throw hclgRefused(
        hclgBracketed("start state outside the states", static_cast<uint64_t>(static_cast<int64_t>(start))));
  }
  // The stream spans the mapping from its first byte, so its position after the header is also the
  // offset where the algorithm's fields begin.
  const std::streamoff position = in.tellg();
  if (position < 0) throw std::runtime_error("Failed to read FST header");
  impl->setAlgorithm(std::make_shared<const RavixCompactConstHCLGFstAlgorithm>(mapping, static_cast<uint64_t>(position), numStates));
}

// Returns whether the stream is still good after writing, but throws if the stream can't report
// positions.
bool writeCompactHclg(const RavixCompactConstBaseFstImpl<StdArc, RavixCompactConstHCLGFstAlgorithm>& impl,
                      std::ostream& out, const FstWriteOptions& options) {
  std::ostringstream properties;
  properties << std::hex << impl.Properties();
  ravix::util::logMessage(ravix::util::LOG_DEBUG, "FST properties: " + properties.str());
  // The header must go out first, because the algorithm computes its table offsets from the
  // position it finds.
  impl.writeHeader(out, options, kHclgFileVersion);
  ravix::util::logMessage(ravix::util::LOG_DEBUG,
                          kHclgName + "Offset after header: " + std::to_string(static_cast<int64_t>(out.tellp())));
  impl.algorithm().write(out);
  return static_cast<bool>(out);
}

}  // namespace fst
