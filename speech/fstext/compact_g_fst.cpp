/*
 * Packs an FST into bit fields that are just wide enough for its values and uses them straight
 * from a mapped file. writeCompactGFst sorts the arcs, numbers the distinct weights and label
 * pairs, picks the widths and writes a header, the widths, a section table and four aligned
 * sections. Read maps such a file, and the RavixCompactConstGFstAlgorithm constructor checks its
 * widths, sections and indices once, so that later lookups can decode without checking. States
 * with many arcs are unpacked in advance, and the others are decoded arc by arc through an
 * iterator. The sections point into the mapping, which therefore has to outlive them.
 */
#include "ravix/fstext/compact_g_fst.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/util/logging.h"

namespace fst {

namespace {

constexpr int kFileVersion = 2;
constexpr char kPadding = static_cast<char>(0xAA);
constexpr uint32_t kMaxWidth = 64;
// Two labels then fit in one 64-bit field.
constexpr uint32_t kMaxLabelBits = 32;
// Four sections with an 8-byte offset and an 8-byte count each: 4 * 16 = 64.
constexpr uint64_t kSectionTableBytes = 64;

std::runtime_error refused(const std::string& what) { return std::runtime_error("compact-g-fst file refused: " + what); }

std::string bracketed(const std::string& text, uint64_t value) { return text + " [" + std::to_string(value) + "]"; }

// Little-endian fields read from the mapping, never past its end.
class MappedCursor {
 public:
  MappedCursor(const ravix::MemoryMap& mapping, uint64_t position) : mapping_(mapping), position_(position) {}
  uint8_t byte() { return static_cast<uint8_t>(*take(1)); }
  uint64_t word() {
    uint64_t value = 0;
    // Copied because the words follow six single width bytes and may lie at an unaligned address.
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
  }
  uint64_t position() const { return position_; }

 private:
  const char* take(uint64_t bytes) {
    // Compares with the bytes that are left instead of adding to position_, which could wrap.
    if (position_ > mapping_.size() || bytes > mapping_.size() - position_) throw refused("truncated section table");
    const char* at = mapping_.begin() + position_;
    position_ += bytes;
    return at;
  }
  const ravix::MemoryMap& mapping_;
  uint64_t position_;
};

// The start of a section of `bytes` bytes at `offset`, checked against the
// file and the end of the section table.
const char* section(const ravix::MemoryMap& mapping, uint64_t tableEnd, uint64_t offset, uint64_t bytes,
                    const char* name) {
  if (offset % ravix::MEMALIGN != 0) throw refused(bracketed(std::string(name) + " offset not aligned", offset));
  if (offset < tableEnd) throw refused(bracketed(std::string(name) + " offset inside the header", offset));
  // The first test has to come first, since the subtraction would wrap for an offset beyond the
  // file.
  if (offset > mapping.size() || bytes > mapping.size() - offset) {
    throw refused(bracketed(std::string(name) + " section beyond the end of the file at offset", offset));
  }
  return mapping.begin() + offset;
}

uint64_t checkedBitBytes(uint64_t bitCount) {
  // Leaves room for rounding up to a whole word, so that a count near 2^64 cannot wrap to a small
  // size that would pass the section check.
  if (bitCount > std::numeric_limits<uint64_t>::max() - 63) throw refused("bit count too large");
  return ravix::packedBytes(bitCount);
}

void checkWidth(uint32_t width, const char* name) {
  // Zero is refused too, because the table sizes are later divided by these widths.
  if (width < 1 || width > kMaxWidth) throw refused(bracketed(std::string(name) + " out of range", width));
}

// Bits for the indices 0 .. count - 1, at least 1.
uint32_t indexBits(uint64_t count) {
  // Takes the number of entries, not the largest index: 4 entries have indices up to 3 and need 2
  // bits, 5 need 3 bits. A count of 0 or 1 still gives 1 bit.
  uint32_t bits = 1;
  while (bits < 64 && count > 1 && ((count - 1) >> bits) != 0) ++bits;
  return bits;
}

// Bits of a two's-complement field holding every value in [lo, hi].
uint32_t signedBits(int64_t lo, int64_t hi) {
  // For the range -1 to 5, 3 bits reach only from -4 to 3, so the result is 4 bits, which reach
  // from -8 to 7.
  uint32_t bits = 1;
  while (bits < 64 && (lo < -(int64_t{1} << (bits - 1)) || hi > (int64_t{1} << (bits - 1)) - 1)) ++bits;
  return bits;
}

void writeBytes(std::ostream& out, const void* data, uint64_t bytes) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

void padTo(std::ostream& out, uint64_t offset) {
  const auto position = static_cast<uint64_t>(out.tellp());
  if (position < offset) out << std::string(offset - position, kPadding);
}

struct SectionData {
  const void* data;
  uint64_t count;  // weights for the first section, bits for the others
};

// Widths (T stored as W + A), the section table, then the padded sections.
void writeBody(std::ostream& out, const CompactGWidths& widths, const SectionData (&sections)[4]) {
  const uint8_t stored[6] = {widths.weightBits, widths.ioLabelIndexBits, widths.stateBits,
                             static_cast<uint8_t>(widths.weightBits + widths.arcOffsetBits), widths.labelBits,
                             widths.arcOffsetBits};
  writeBytes(out, stored, sizeof stored);
  const std::streamoff start = out.tellp();
  // The table holds absolute stream positions, so a stream that cannot report its position cannot
  // be written to.
  if (start < 0) throw std::runtime_error("compact-g-fst writing needs a stream with positions");
  // The first count is in floats and the others are in bits, hence the two ways to get bytes.
  uint64_t bytes[4] = {sections[0].count * sizeof(float), ravix::packedBytes(sections[1].count),
                       ravix::packedBytes(sections[2].count), ravix::packedBytes(sections[3].count)};
  uint64_t offsets[4];
  // The table stands before the data, so all offsets are worked out before the first byte of it is
  // written. With the table at 100 the first section starts at 164, rounded up to the alignment.
  uint64_t next = static_cast<uint64_t>(start) + kSectionTableBytes;
  for (int k = 0; k < 4; ++k) {
    offsets[k] = ravix::alignedOffset(next);
    next = offsets[k] + bytes[k];
  }
  for (int k = 0; k < 4; ++k) {
    const uint64_t fields[2] = {offsets[k], sections[k].count};
    writeBytes(out, fields, sizeof fields);
  }
  for (int k = 0; k < 4; ++k) {
    padTo(out, offsets[k]);
    writeBytes(out, sections[k].data, bytes[k]);
  }
}

void logWidths(const CompactGWidths& widths, uint32_t storedTableBits) {
  CompactGWidths shown = widths;
  // Shows the width byte as the file has it, which may differ from the W + A the reader goes on to
  // use.
  shown.stateTableBits = static_cast<uint8_t>(storedTableBits);
  ravix::util::logMessage(ravix::util::LOG_INFO, "RavixCompactConstGFstAlgorithm " + shown.describe());
}

// A bit-decoding iterator for the library's generic arc iteration.
class CompactGArcIterator : public ArcIteratorBase<StdArc> {
 public:
  CompactGArcIterator(const RavixCompactConstGFst& fst, StdArc::StateId s) : iterator_(fst, s) {}
  bool Done() const override { return iterator_.Done(); }
  const StdArc& Value() const override { return iterator_.Value(); }
  void Next() override { iterator_.Next(); }
  size_t Position() const override { return iterator_.Position(); }
  void Reset() override { iterator_.Reset(); }
  void Seek(size_t position) override { iterator_.Seek(position); }
  uint8 Flags() const override { return static_cast<uint8>(iterator_.Flags()); }
  void SetFlags(uint8 flags, uint8 mask) override { iterator_.SetFlags(flags, mask); }

 private:
  ArcIterator<RavixCompactConstGFst> iterator_;
};

// Writes the library header of an FST being converted.
class ConvertedHeader : public internal::FstImpl<StdArc> {
 public:
  ConvertedHeader(const StdFst& fst, uint64_t properties) {
    SetType(RavixCompactConstGFst::kType);
    SetProperties(properties);
    SetInputSymbols(fst.InputSymbols());
    SetOutputSymbols(fst.OutputSymbols());
  }
  void write(std::ostream& out, const FstWriteOptions& options, StateId start, StateId numStates) const {
    FstHeader header;
    header.SetStart(start);
    header.SetNumStates(numStates);
    // Written as 0 because the arc ranges come from the state table, whose last entry holds the
    // number of arcs.
    header.SetNumArcs(0);
    WriteHeader(out, options, kFileVersion, &header);
  }
};

}  // namespace

std::string CompactGWidths::describe() const {
  std::ostringstream text;
  text << "mWeightBits: " << unsigned{weightBits} << ", mIOLabelIndexBits: " << unsigned{ioLabelIndexBits}
       << ", mStateBits: " << unsigned{stateBits} << ", mStateTableBits: " << unsigned{stateTableBits}
       << ", mLabelBits: " << unsigned{labelBits} << ", mArcOffsetBits: " << unsigned{arcOffsetBits};
  return text.str();
}

// Reads the widths and the section table from position, the first byte after the FST header. Each
// check comes before the first use of what it guards, and anything out of range raises. The object
// keeps pointers into the mapping and does not own it.
RavixCompactConstGFstAlgorithm::RavixCompactConstGFstAlgorithm(const ravix::MemoryMap& mapping, uint64_t position,
                                                               StateId numStates) {
  MappedCursor cursor(mapping, position);
  widths_.weightBits = cursor.byte();
  widths_.ioLabelIndexBits = cursor.byte();
  widths_.stateBits = cursor.byte();
  const uint32_t storedTableBits = cursor.byte();
  widths_.labelBits = cursor.byte();
  widths_.arcOffsetBits = cursor.byte();
  // Logged before the checks, so the widths of a refused file can still be seen.
  logWidths(widths_, storedTableBits);
  checkWidth(widths_.weightBits, "mWeightBits");
  checkWidth(widths_.ioLabelIndexBits, "mIOLabelIndexBits");
  checkWidth(widths_.stateBits, "mStateBits");
  checkWidth(widths_.arcOffsetBits, "mArcOffsetBits");
  if (widths_.labelBits < 1 || widths_.labelBits > kMaxLabelBits) throw refused(bracketed("mLabelBits out of range", widths_.labelBits));
  // An arc is fetched as one 64-bit value, so its state, weight and label pair fields must fit in
  // that together.
  if (widths_.arcBits() > kMaxWidth) throw refused(bracketed("arc width above 64 bits", widths_.arcBits()));
  if (uint32_t{widths_.weightBits} + widths_.arcOffsetBits > kMaxWidth) {
    throw refused(bracketed("state table width above 64 bits", uint32_t{widths_.weightBits} + widths_.arcOffsetBits));
  }
  // The stored state-table width is not trusted: entries are W + A bits.
  widths_.stateTableBits = static_cast<uint8_t>(widths_.weightBits + widths_.arcOffsetBits);

  uint64_t fields[8];
  // Offsets and counts alternate: fields 0 and 1 are for the weights, 2 and 3 for the label pairs,
  // 4 and 5 for the states, 6 and 7 for the arcs.
  for (auto& field : fields) field = cursor.word();
  const uint64_t tableEnd = cursor.position();
  weightCount_ = fields[1];
  // Divides the file size instead of multiplying the count, so that weightCount_ * sizeof(float)
  // below cannot wrap.
  if (weightCount_ > mapping.size() / sizeof(float)) throw refused(bracketed("weight count beyond the file", weightCount_));
  weights_ = reinterpret_cast<const float*>(section(mapping, tableEnd, fields[0], weightCount_ * sizeof(float), "weights"));
  ioLabels_ = ravix::BitPacker(section(mapping, tableEnd, fields[2], checkedBitBytes(fields[3]), "io-labels"), fields[3]);
  states_ = ravix::BitPacker(section(mapping, tableEnd, fields[4], checkedBitBytes(fields[5]), "states"), fields[5]);
  arcs_ = ravix::BitPacker(section(mapping, tableEnd, fields[6], checkedBitBytes(fields[7]), "arcs"), fields[7]);

  weightMask_ = ravix::lowBits(widths_.weightBits);
  stateMask_ = ravix::lowBits(widths_.stateBits);
  ioIndexMask_ = ravix::lowBits(widths_.ioLabelIndexBits);
  labelMask_ = ravix::lowBits(widths_.labelBits);
  // Has to run before decodeBigStates, which follows the indices without checking them.
  checkStatesAndArcs(numStates);
  decodeBigStates(numStates);
}

void RavixCompactConstGFstAlgorithm::checkStatesAndArcs(StateId numStates) const {
  if (numStates < 0) throw refused(bracketed("negative number of states", static_cast<uint64_t>(-int64_t{numStates})));
  // One entry more than there are states: the arcs of state s run from firstArc(s) up to
  // firstArc(s + 1), so the last state needs an entry after it.
  const uint64_t entries = static_cast<uint64_t>(numStates) + 1;
  // Dividing the bits by the entry width avoids a product that could overflow.
  if (states_.bitCount() / widths_.stateTableBits < entries) {
    throw refused(bracketed("state table shorter than the states of the header", states_.bitCount()));
  }
  const uint64_t arcCount = arcs_.bitCount() / widths_.arcBits();
  const uint64_t pairCount = ioLabels_.bitCount() / (2 * uint64_t{widths_.labelBits});
  uint64_t previous = 0;
  for (StateId s = 0; s <= numStates; ++s) {
    const uint64_t first = firstArc(s);
    // First arcs that never fall keep the count firstArc(s + 1) - firstArc(s) from wrapping, and
    // the upper bound keeps each range inside the arc section.
    if (first < previous || first > arcCount) throw refused(bracketed("first arc out of order or beyond the arcs at state", static_cast<uint64_t>(s)));
    if ((stateField(s) & weightMask_) >= weightCount_) throw refused(bracketed("final weight index beyond the weights at state", static_cast<uint64_t>(s)));
    previous = first;
  }
  const uint32_t arcWidth = widths_.arcBits();
  const uint32_t pairWidth = 2 * uint32_t{widths_.labelBits};
  // previous now holds the first arc of the closing entry, which is the number of arcs that states
  // can reach. Arcs stored after it are not looked at.
  for (uint64_t i = 0; i < previous; ++i) {
    const uint64_t field = arcs_.get(i * arcWidth, arcWidth);
    if ((field & stateMask_) >= static_cast<uint64_t>(numStates)) throw refused(bracketed("next state beyond the states at arc", i));
    if (((field >> widths_.stateBits) & weightMask_) >= weightCount_) throw refused(bracketed("weight index beyond the weights at arc", i));
    const uint64_t pair = (field >> (widths_.stateBits + widths_.weightBits)) & ioIndexMask_;
    if (pair >= pairCount) throw refused(bracketed("label pair index beyond the pairs at arc", i));
    const uint64_t input = ioLabels_.get(pair * pairWidth, pairWidth) >> widths_.labelBits;
    // With 32 label bits the unsigned input half can exceed the signed label type, and arc() would
    // turn it into a negative label.
    if (input > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw refused(bracketed("input label too large at arc", i));
  }
}

// Unpacks states with at least kBigStateArcs arcs into plain arrays that InitArcIterator can hand
// out directly. An FST with no more than kBigStateArcs states is skipped as a whole, however many
// arcs a state has.
void RavixCompactConstGFstAlgorithm::decodeBigStates(StateId numStates) {
  if (static_cast<uint64_t>(numStates) <= kBigStateArcs) return;
  for (StateId s = 0; s < numStates; ++s) {
    const uint64_t first = firstArc(s);
    const uint64_t count = firstArc(s + 1) - first;
    if (count < kBigStateArcs) continue;
    std::vector<Arc> decoded;
    decoded.reserve(count);
    for (uint64_t i = 0; i < count; ++i) decoded.push_back(arc(first + i));
    bigStates_.emplace(s, std::move(decoded));
  }
}

// index must be below weightCount_; this is not tested here because the constructor has checked
// the indices stored in states and arcs.
TropicalWeight RavixCompactConstGFstAlgorithm::weight(uint64_t index) const {
  float value = 0;
  std::memcpy(&value, weights_ + index, sizeof value);
  return TropicalWeight(value);
}

// From the lowest bit up, an arc holds the next state, the weight index and the label pair index.
// With 4 state bits and 3 weight bits, the bits 10 101 0011 mean state 3, weight 5 and pair 2. The
// pair then holds the output label in its lower half and the input label in its upper half.
StdArc RavixCompactConstGFstAlgorithm::arc(uint64_t index) const {
  const uint32_t arcWidth = widths_.arcBits();
  const uint64_t field = arcs_.get(index * arcWidth, arcWidth);
  const uint64_t pairIndex = (field >> (widths_.stateBits + widths_.weightBits)) & ioIndexMask_;
  const uint32_t pairWidth = 2 * uint32_t{widths_.labelBits};
  const uint64_t pair = ioLabels_.get(pairIndex * pairWidth, pairWidth);
  uint64_t output = pair & labelMask_;
  // Output labels are signed, so the top bit is extended: with 8 label bits, 0xFF becomes -1.
  if (widths_.labelBits < 64 && (output >> (widths_.labelBits - 1)) != 0) output |= ~labelMask_;
  return Arc(static_cast<Arc::Label>(pair >> widths_.labelBits), static_cast<Arc::Label>(static_cast<int64_t>(output)),
             weight((field >> widths_.stateBits) & weightMask_), static_cast<StateId>(field & stateMask_));
}

// Null means that the state was not unpacked and its arcs must be decoded one by one. The array
// belongs to this object.
const StdArc* RavixCompactConstGFstAlgorithm::bigStateArcs(StateId s) const {
  if (bigStates_.empty()) return nullptr;
  const auto found = bigStates_.find(s);
  return found == bigStates_.end() ? nullptr : found->second.data();
}

size_t RavixCompactConstGFstAlgorithm::numInputEpsilons(StateId s) const {
  size_t count = 0;
  for (uint64_t i = firstArc(s), end = firstArc(s + 1); i < end; ++i) {
    const auto label = arc(i).ilabel;
    // Relies on the arcs being sorted by input label, as writeCompactGFst leaves them: no epsilon
    // can follow a positive label.
    if (label > 0) break;
    if (label == 0) ++count;
  }
  return count;
}

size_t RavixCompactConstGFstAlgorithm::numOutputEpsilons(StateId s) const {
  size_t count = 0;
  // Output labels are in no order, so every arc of the state is decoded.
  for (uint64_t i = firstArc(s), end = firstArc(s + 1); i < end; ++i) count += arc(i).olabel == 0 ? 1 : 0;
  return count;
}

// Copies the packed sections as they are and decodes no arc. Only the offsets are new, since the
// header before them may have another length.
void RavixCompactConstGFstAlgorithm::write(std::ostream& out) const {
  logWidths(widths_, widths_.stateTableBits);
  const SectionData sections[4] = {{weights_, weightCount_},
                                   {ioLabels_.data(), ioLabels_.bitCount()},
                                   {states_.data(), states_.bitCount()},
                                   {arcs_.data(), arcs_.bitCount()}};
  writeBody(out, widths_, sections);
}

RavixCompactConstGFst* RavixCompactConstGFst::Read(const boost::filesystem::path& path) {
  auto mapping = ravix::mapFile(path);
  // Done before the library parses the header, because its readers size what they read from the
  // file.
  ravix::checkFstHeaderBounds(mapping->begin(), mapping->size());
  auto impl = std::make_shared<Impl>(kType, mapping);
  boost::iostreams::stream<boost::iostreams::array_source> in(mapping->begin(), mapping->size());
  FstHeader header;
  const FstReadOptions options(path.string());
  bool read = false;
  try {
    read = impl->readHeader(in, options, &header);
  } catch (const std::exception&) {
    // A header the library throws on ends in the same error as one it rejects by returning false.
    read = false;
  }
  if (!read || !in) throw std::runtime_error("Failed to read FST header");
  const StateId numStates = impl->NumStates();
  const StateId start = impl->Start();
  if (numStates < 0) throw refused("negative number of states");
  // A missing start state is accepted only for an FST without states; otherwise the start must be
  // one of them.
  if (start < kNoStateId || start >= numStates || (start == kNoStateId && numStates != 0)) {
    throw refused(bracketed("start state outside the states", static_cast<uint64_t>(static_cast<int64_t>(start))));
  }
  const std::streamoff position = in.tellg();
  if (position < 0) throw std::runtime_error("Failed to read FST header");
  // The stream now stands after the header, and this offset is where the width bytes begin.
  impl->setAlgorithm(std::make_shared<const RavixCompactConstGFstAlgorithm>(*mapping, static_cast<uint64_t>(position), numStates));
  return new RavixCompactConstGFst(std::move(impl));
}

// Ignores the stream and maps the file named by options.source, so it works only when that is the
// path of the file. Errors are logged and become null instead of leaving as exceptions.
RavixCompactConstGFst* RavixCompactConstGFst::Read(std::istream&, const FstReadOptions& options) {
  try {
    return Read(boost::filesystem::path(options.source));
  } catch (const std::exception& e) {
    LOG(ERROR) << "RavixCompactConstGFst::Read: " << e.what() << ": " << options.source;
    return nullptr;
  }
}

bool RavixCompactConstGFst::Write(std::ostream& out, const FstWriteOptions& options) const {
  std::ostringstream properties;
  properties << std::hex << GetImpl()->Properties();
  ravix::util::logMessage(ravix::util::LOG_DEBUG, "FST properties: " + properties.str());
  // Goes first because the body takes its section offsets from the stream position after the
  // header.
  GetImpl()->writeHeader(out, options, kFileVersion);
  ravix::util::logMessage(ravix::util::LOG_DEBUG, "RavixCompactConstGFstAlgorithm Offset after header: " +
                                                      std::to_string(static_cast<int64_t>(out.tellp())));
  GetImpl()->algorithm().write(out);
  return static_cast<bool>(out);
}

void RavixCompactConstGFst::InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const {
  data->ref_count = nullptr;
  // An unpacked state hands out its array, which stays owned by the FST, so there is nothing to
  // count or free. Other states get a decoding iterator, which passes to the caller through base.
  if (const Arc* arcs = GetImpl()->algorithm().bigStateArcs(s)) {
    data->base = nullptr;
    data->arcs = arcs;
    data->narcs = GetImpl()->NumArcs(s);
    return;
  }
  data->base = new CompactGArcIterator(*this, s);
}

void writeCompactGFst(const StdFst& fst, std::ostream& out, const std::vector<float>& weightTable,
                      const FstWriteOptions& options) {
  // Sorting needs a copy because fst is const. The reader's epsilon count depends on this order.
  VectorFst<StdArc> sorted(fst);
  ArcSort(&sorted, ILabelCompare<StdArc>());
  const auto numStates = sorted.NumStates();

  std::vector<float> weights = weightTable;
  // Zero is needed even if no state or arc has it, since the closing entry of the state table uses
  // it. A table given by the caller is not added to, so it must already hold Zero and every weight
  // of the FST.
  if (weightTable.empty()) weights.push_back(TropicalWeight::Zero().Value());
  std::map<std::pair<int64_t, int64_t>, uint64_t> pairs;
  uint64_t numArcs = 0;
  int64_t maxInput = 0, minOutput = 0, maxOutput = 0;
  for (StdArc::StateId s = 0; s < numStates; ++s) {
    if (weightTable.empty()) weights.push_back(sorted.Final(s).Value());
    for (ArcIterator<VectorFst<StdArc>> a(sorted, s); !a.Done(); a.Next()) {
      const StdArc& arc = a.Value();
      if (arc.ilabel < 0) throw std::runtime_error(bracketed("compact-g-fst input label negative at state", s));
      if (weightTable.empty()) weights.push_back(arc.weight.Value());
      pairs.emplace(std::make_pair(arc.ilabel, arc.olabel), 0);
      maxInput = std::max<int64_t>(maxInput, arc.ilabel);
      minOutput = std::min<int64_t>(minOutput, arc.olabel);
      maxOutput = std::max<int64_t>(maxOutput, arc.olabel);
      ++numArcs;
    }
  }
  std::sort(weights.begin(), weights.end());
  // Sorted and without duplicates, so weightIndex can use a binary search and equal weights share
  // one index.
  weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
  uint64_t next = 0;
  // Numbers the pairs in map order, by input label and then by output label. The pair section is
  // written in the same order.
  for (auto& pair : pairs) pair.second = next++;

  CompactGWidths widths;
  widths.weightBits = static_cast<uint8_t>(indexBits(weights.size()));
  widths.ioLabelIndexBits = static_cast<uint8_t>(indexBits(pairs.size()));
  widths.stateBits = static_cast<uint8_t>(indexBits(static_cast<uint64_t>(numStates)));
  // The closing entry stores numArcs itself, so there is one value more than there are arcs: 8
  // arcs need the values 0 to 8 and thus 4 bits.
  widths.arcOffsetBits = static_cast<uint8_t>(indexBits(numArcs + 1));
  // Both labels share one width, unsigned for inputs and signed for outputs. Inputs up to 200 need
  // 8 bits and outputs from -1 to 200 need 9, so both get 9.
  widths.labelBits = static_cast<uint8_t>(std::max(indexBits(static_cast<uint64_t>(maxInput) + 1), signedBits(minOutput, maxOutput)));
  widths.stateTableBits = static_cast<uint8_t>(widths.weightBits + widths.arcOffsetBits);
  if (widths.arcBits() > kMaxWidth || widths.labelBits > kMaxLabelBits || widths.stateTableBits > kMaxWidth) {
    throw std::runtime_error("compact-g-fst fields exceed 64 bits: " + widths.describe());
  }

  auto weightIndex = [&weights](TropicalWeight w) {
    const auto at = std::lower_bound(weights.begin(), weights.end(), w.Value());
    // Only an exact match counts: a weight absent from the caller's table raises and is not
    // rounded to a neighbour.
    if (at == weights.end() || *at != w.Value()) throw std::runtime_error("compact-g-fst weight not in the weight table");
    return static_cast<uint64_t>(at - weights.begin());
  };
  const uint32_t pairWidth = 2 * uint32_t{widths.labelBits};
  ravix::BitWriter pairBits(pairs.size() * pairWidth);
  for (const auto& pair : pairs) {
    // put cuts the value to labelBits, so a negative output keeps just its low bits, and arc()
    // restores the sign.
    pairBits.put(pair.second * pairWidth, widths.labelBits, static_cast<uint64_t>(pair.first.second));
    pairBits.put(pair.second * pairWidth + widths.labelBits, widths.labelBits, static_cast<uint64_t>(pair.first.first));
  }
  ravix::BitWriter stateBits((static_cast<uint64_t>(numStates) + 1) * widths.stateTableBits);
  ravix::BitWriter arcBits(numArcs * widths.arcBits());
  uint64_t arcIndex = 0;
  // Runs one step past the last state to write the closing entry, with Zero as its weight and the
  // total number of arcs as its first arc.
  for (StdArc::StateId s = 0; s <= numStates; ++s) {
    const uint64_t final = weightIndex(s < numStates ? sorted.Final(s) : TropicalWeight::Zero());
    stateBits.put(static_cast<uint64_t>(s) * widths.stateTableBits, widths.stateTableBits,
                  final | (arcIndex << widths.weightBits));
    if (s == numStates) break;
    // arcIndex goes on across states, so when a state begins it equals the number of arcs written
    // before it.
    for (ArcIterator<VectorFst<StdArc>> a(sorted, s); !a.Done(); a.Next(), ++arcIndex) {
      const StdArc& arc = a.Value();
      const uint64_t pair = pairs.at(std::make_pair(arc.ilabel, arc.olabel));
      // Needs no masks, because each width was chosen to hold the largest value of its field.
      const uint64_t field = static_cast<uint64_t>(arc.nextstate) | (weightIndex(arc.weight) << widths.stateBits) |
                             (pair << (widths.stateBits + widths.weightBits));
      arcBits.put(arcIndex * widths.arcBits(), widths.arcBits(), field);
    }
  }

  // Passing false takes the properties already known and computes none.
  ConvertedHeader header(sorted, sorted.Properties(kCopyProperties, false) | kExpanded);
  header.write(out, options, sorted.Start(), numStates);
  logWidths(widths, widths.stateTableBits);
  const SectionData sections[4] = {{weights.data(), weights.size()},
                                   {pairBits.words().data(), pairBits.bitCount()},
                                   {stateBits.words().data(), stateBits.bitCount()},
                                   {arcBits.words().data(), arcBits.bitCount()}};
  writeBody(out, widths, sections);
}

std::unique_ptr<RavixCompactConstGFst> compactGFromFst(const StdFst& fst, const std::vector<float>& weightTable,
                                                       uint64_t* imageBytes) {
  namespace fs = boost::filesystem;
  const fs::path image = fs::temp_directory_path() / fs::unique_path("compact-g-%%%%-%%%%-%%%%.fst");
  // Removes the image on every way out, including exceptions. The error code keeps a failed
  // removal from throwing inside a destructor.
  struct Unlink {
    const fs::path& path;
    ~Unlink() {
      boost::system::error_code ignored;
      fs::remove(path, ignored);
    }
  } unlink{image};
  {
    std::ofstream out(image.string(), std::ios::binary | std::ios::trunc);
    writeCompactGFst(fst, out, weightTable);
    // Closing flushes the last bytes, so the test after it also catches a late write error, and
    // the file is complete before it is mapped.
    out.close();
    if (!out) throw std::runtime_error("Failed to write the compact FST image " + image.string());
  }
  std::unique_ptr<RavixCompactConstGFst> mapped(RavixCompactConstGFst::Read(image));
  // The size has to be taken here, while the image still has its name.
  if (imageBytes != nullptr) *imageBytes = fs::file_size(image);
  return mapped;
}

}  // namespace fst
