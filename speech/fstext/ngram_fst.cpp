/*
 * Serves an n-gram model with back-off as a read-only FST directly from a memory-mapped file, and
 * writes it out in the same layout. Read validates the fields, sections and arcs once and then
 * points into the mapping instead of copying records. Lower-numbered states keep their arcs as
 * slices of one array, higher-numbered ones as small hash tables, and a state's range ends where
 * the next state's begins. The arc iterator shows the back-off arc among the explicit ones,
 * whereas the matcher follows back-off states itself until it finds the label, adding up the
 * weights.
 */
#include "ravix/fstext/ngram_fst.h"

#include <algorithm>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace fst {

namespace {

const std::string kType = "ravix-const-ngram-fst";
constexpr uint8_t kMagic = 0xC6;
constexpr uint8_t kVersion = 1;
constexpr uint64_t kAlign = 16;
// Bytes per record in the file, for states and arcs alike. The sections are cast to record structs
// in place, so the structs must keep this size and layout.
constexpr uint64_t kRecord = 12;

std::runtime_error ngramRefused(const std::string& what, uint64_t value) {
  return std::runtime_error("ravix-const-ngram-fst file refused: " + what + " [" + std::to_string(value) + "]");
}

// Rounds up to a multiple of 16 and leaves multiples alone: 17 becomes 32, 16 stays 16.
uint64_t alignUp(uint64_t position) { return (position + kAlign - 1) / kAlign * kAlign; }

class Cursor {
 public:
  Cursor(const ravix::MemoryMap& mapping, uint64_t position) : mapping_(mapping), position_(position) {}
  // Reads a little-endian number of at most 8 bytes: 0x2C then 0x01 gives 300. The cast to uint8_t
  // keeps bytes above 127 from being sign-extended into the higher bits.
  uint64_t read(uint32_t bytes) {
    // The position is compared first, so the subtraction can't wrap below zero.
    if (position_ > mapping_.size() || bytes > mapping_.size() - position_)
      throw ngramRefused("truncated fields at", position_);
    uint64_t value = 0;
    for (uint32_t k = 0; k < bytes; ++k) value |= uint64_t{static_cast<uint8_t>(mapping_.begin()[position_ + k])} << (8 * k);
    position_ += bytes;
    return value;
  }
  uint64_t position() const { return position_; }

 private:
  // Held by reference, so the mapping must outlive the cursor.
  const ravix::MemoryMap& mapping_;
  uint64_t position_;
};

const char* section(const ravix::MemoryMap& mapping, uint64_t fieldsEnd, uint64_t offset, uint64_t count,
                    const char* name) {
  if (offset % kAlign != 0) throw ngramRefused(std::string(name) + " offset not aligned", offset);
  if (offset < fieldsEnd) throw ngramRefused(std::string(name) + " offset inside the header", offset);
  // Dividing the room left avoids an overflow that count * kRecord could have with a huge count.
  // In a file of 1000 bytes, offset 400 leaves 600 bytes, so at most 50 records fit.
  if (offset > mapping.size() || count > (mapping.size() - offset) / kRecord) {
    throw ngramRefused(std::string(name) + " beyond the end of the file at offset", offset);
  }
  return mapping.begin() + offset;
}

// The counterpart of Cursor::read, lowest byte first. The buffer limits it to 8 bytes.
void writeNgramLittle(std::ostream& out, uint64_t value, uint32_t bytes) {
  char buffer[8];
  for (uint32_t k = 0; k < bytes; ++k) buffer[k] = static_cast<char>(value >> (8 * k));
  out.write(buffer, bytes);
}

void writeNgramSection(std::ostream& out, uint64_t offset, const void* records, uint64_t count) {
  const auto position = static_cast<uint64_t>(out.tellp());
  // Fills the gap up to the aligned offset with zero bytes. Offsets are compared with tellp, so
  // they count from the start of the stream.
  if (position < offset) out << std::string(offset - position, '\0');
  if (count != 0) out.write(static_cast<const char*>(records), static_cast<std::streamsize>(count * kRecord));
}

bool byLabel(const NgramArcRecord& a, const NgramArcRecord& b) { return a.label < b.label; }

// std::lower_bound by label over `count` arcs, probing the same arcs, with
// each half chosen by arithmetic instead of a branch: a looked-up label lies
// above or below a middle about as often, so a branch there mispredicts
// about every other step.
const NgramArcRecord* lowerBoundByLabel(const NgramArcRecord* first, uint32_t count, int32_t label) {
  while (count > 0) {
    // Looking for 9 in 2, 5, 9, 12: half is 2 and 9 is not below 9, so 2 arcs remain. Then half is
    // 1 and 5 is below 9, so first moves on by 2 to the 9, and the count becomes 1 - 1 = 0.
    const uint32_t half = count / 2;
    const uint32_t below = first[half].label < label ? 1 : 0;
    first += below * (half + 1);
    // Below: count - half - 1, which is half for an odd count, half - 1 for an even one.
    count = half - (below & ~count & 1);
  }
  return first;
}

}  // namespace

RavixNgramFstImpl::RavixNgramFstImpl() {
  SetType(kType);
  SetProperties(kNullProperties | kExpanded);
}

RavixNgramFstImpl::RavixNgramFstImpl(const RavixNgramFstImpl& other)
    : RavixNgramBaseFstImpl(),
      opaque_(other.opaque_),
      states_(other.states_),
      ngrams_(other.ngrams_),
      buckets_(other.buckets_),
      ngramCount_(other.ngramCount_),
      bucketCount_(other.bucketCount_),
      numStates_(other.numStates_),
      sortedFinal_(other.sortedFinal_),
      hashStart_(other.hashStart_),
      hashedFinal_(other.hashedFinal_),
      ascendingSlices_(other.ascendingSlices_) {
  SetType(other.Type());
  SetProperties(other.Properties());
  SetInputSymbols(other.InputSymbols());
  SetOutputSymbols(other.OutputSymbols());
  start_ = other.start_;
  backoffLabel_ = other.backoffLabel_;
  // The record pointers copied above point into this mapping, so the copy must hold it too.
  mapping_ = other.mapping_;
}

RavixNgramFstImpl::~RavixNgramFstImpl() = default;

std::shared_ptr<RavixNgramFstImpl> RavixNgramFstImpl::Read(const boost::filesystem::path& path) {
  auto impl = std::make_shared<RavixNgramFstImpl>();
  impl->mapping_ = ravix::mapFile(path);
  const ravix::MemoryMap& mapping = *impl->mapping_;
  // Runs before the OpenFst header reader, which parses the same bytes.
  ravix::checkFstHeaderBounds(mapping.begin(), mapping.size());
  boost::iostreams::stream<boost::iostreams::array_source> in(mapping.begin(), mapping.size());
  FstHeader header;
  const FstReadOptions options(path.string());
  bool read = false;
  try {
    // An exception and a stream left in a failed state both end in the same error below.
    read = impl->ReadHeader(in, options, 0, &header);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read || !in) throw std::runtime_error("Failed to read FST header");
  if ((header.Properties() & kExpanded) == 0) RAVIX_THROW_AT("assertion \"hdr.Properties() & kExpanded\" failed");
  impl->start_ = static_cast<StateId>(header.Start());
  const std::streamoff position = in.tellg();
  if (position < 0) throw std::runtime_error("Failed to read FST header");

  // The model's own fields start right where the OpenFst header ended.
  Cursor cursor(mapping, static_cast<uint64_t>(position));
  // Stored as a 32-bit pattern and cast back to signed, so 0xFFFFFFFF is read as -1. It comes
  // before the magic byte, and Write keeps the same order.
  impl->backoffLabel_ = static_cast<Label>(static_cast<uint32_t>(cursor.read(4)));
  const auto magic = static_cast<char>(cursor.read(1));
  if (static_cast<uint8_t>(magic) != kMagic) {
    throw std::runtime_error(std::string("Recevied magic [") + magic + "] but expected [" + static_cast<char>(kMagic) +
                             "] for RavixNgramFstImpl. This file is probably something else");
  }
  const auto version = static_cast<uint8_t>(cursor.read(1));
  // Older versions are accepted; only a number above the current one is refused.
  if (version > kVersion) {
    throw std::runtime_error(std::string("Unknown version [") + static_cast<char>(version) +
                             "] of RavixNgramFstImpl. This build has knowledge of only upto version [" +
                             static_cast<char>(kVersion) + "].");
  }
  impl->opaque_ = static_cast<uint32_t>(cursor.read(4));
  const uint64_t states = cursor.read(4);
  impl->ngramCount_ = cursor.read(8);
  impl->bucketCount_ = cursor.read(8);
  // These bounds split the state numbers into four runs: sliced non-final, sliced final, hashed
  // non-final, hashed final. With 20 states and bounds 3, 10 and 12, states 3 to 9 and 12 to 19
  // are final, and hashing starts at 10.
  const uint64_t sortedFinal = cursor.read(4), hashStart = cursor.read(4), hashedFinal = cursor.read(4);
  const uint64_t statesOffset = cursor.read(8), ngramOffset = cursor.read(8), bucketOffset = cursor.read(8);
  const uint64_t fieldsEnd = cursor.position();

  // Everything a lookup can reach is checked here, so lookups need no checks.
  if (states > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw ngramRefused("too many states", states);
  if (static_cast<uint64_t>(header.NumStates()) != states)
    throw ngramRefused("header's state count differs from", states);
  if (!(sortedFinal <= hashStart && hashStart <= hashedFinal && hashedFinal <= states)) {
    throw ngramRefused("state ranges out of order, first hashed state", hashStart);
  }
  // kNoStateId is accepted as the start only for a model without states.
  if (impl->start_ < kNoStateId || impl->start_ >= static_cast<StateId>(states) ||
      (impl->start_ == kNoStateId && states != 0)) {
    throw ngramRefused("start state outside the states", static_cast<uint32_t>(impl->start_));
  }
  // Lookups hold arc positions in uint32_t, so a larger array could not be addressed.
  if (impl->ngramCount_ > std::numeric_limits<uint32_t>::max())
    throw ngramRefused("too many n-gram arcs", impl->ngramCount_);
  if (impl->bucketCount_ > std::numeric_limits<uint32_t>::max())
    throw ngramRefused("too many hash buckets", impl->bucketCount_);
  // No records are copied: these pointers are valid as long as mapping_ is held.
  impl->states_ = reinterpret_cast<const NgramStateRecord*>(section(mapping, fieldsEnd, statesOffset, states, "states"));
  impl->ngrams_ = reinterpret_cast<const NgramArcRecord*>(section(mapping, fieldsEnd, ngramOffset, impl->ngramCount_, "n-gram array"));
  impl->buckets_ = reinterpret_cast<const NgramArcRecord*>(section(mapping, fieldsEnd, bucketOffset, impl->bucketCount_, "hash buckets"));
  impl->numStates_ = static_cast<int32_t>(states);
  impl->sortedFinal_ = static_cast<int32_t>(sortedFinal);
  impl->hashStart_ = static_cast<int32_t>(hashStart);
  impl->hashedFinal_ = static_cast<int32_t>(hashedFinal);

  auto checkNext = [&](const NgramArcRecord& arc, uint64_t index) {
    if (arc.nextState < 0 || arc.nextState >= impl->numStates_)
      throw ngramRefused("next state outside the states at arc", index);
  };
  for (int32_t s = 0; s < impl->numStates_; ++s) {
    const NgramStateRecord& record = impl->states_[s];
    // A back-off state of -1 means the state has none.
    if (record.backoffState < -1 || record.backoffState >= impl->numStates_)
      throw ngramRefused("back-off state outside the states at state", s);
    // No arcs are ever looked up for a sentinel, so its own range isn't checked; it closes the
    // range of the state before it.
    if (impl->sentinel(s)) continue;
    const uint64_t first = record.first, end = impl->states_[s + 1].first;
    const uint64_t limit = impl->hashed(s) ? impl->bucketCount_ : impl->ngramCount_;
    if (first > end || end > limit) throw ngramRefused("arc range outside its array at state", s);
    if (impl->hashed(s)) {
      const uint64_t m = end - first;
      // Zero for an empty table and for powers of two (8 & 7 is 0), nonzero otherwise (6 & 5 is
      // 4). findRecord depends on this, because it wraps positions with m - 1 as a mask.
      if ((m & (m - 1)) != 0) throw ngramRefused("hash table size not a power of two at state", s);
      for (uint64_t i = first; i < end; ++i) {
        // Label -1 marks an empty bucket, whose next state is not used.
        if (impl->buckets_[i].label != -1) checkNext(impl->buckets_[i], i);
      }
    }
  }
  for (uint64_t i = 0; i < impl->ngramCount_; ++i) checkNext(impl->ngrams_[i], i);
  // Must come after the loop above, since it indexes the arcs through the ranges checked there.
  impl->ascendingSlices_ = impl->slicesAscend();
  return impl;
}

// Tells whether each slice has strictly ascending labels. Equal neighbours also count as a
// failure, because searchSlice narrows its range on the assumption that the labels are distinct.
bool RavixNgramFstImpl::slicesAscend() const {
  for (int32_t s = 0; s < hashStart_; ++s) {
    if (sentinel(s)) continue;
    for (uint32_t i = states_[s].first + 1; i < states_[s + 1].first; ++i) {
      if (ngrams_[i - 1].label >= ngrams_[i].label) return false;
    }
  }
  return true;
}

// Finality follows from the state number alone, through the bounds read from the file; a number
// out of range gets Zero.
TropicalWeight RavixNgramFstImpl::Final(StateId s) const {
  const bool final = (s >= sortedFinal_ && s < hashStart_) || (s >= hashedFinal_ && s < numStates_);
  return final ? Weight::One() : Weight::Zero();
}

// Returns the explicit arcs in label order, without the back-off arc. A sliced state yields a
// pointer into the mapping; a hashed state yields a new array with owned set, which the caller
// must release with delete[].
const NgramArcRecord* RavixNgramFstImpl::GetArcs(StateId s, size_t* count, bool* owned) const {
  *count = 0;
  *owned = false;
  if (s < 0 || s >= numStates_ || sentinel(s)) return nullptr;
  const uint32_t first = states_[s].first, end = states_[s + 1].first;
  if (!hashed(s)) {
    *count = end - first;
    return ngrams_ + first;
  }
  size_t used = 0;
  for (uint32_t i = first; i < end; ++i) used += buckets_[i].label != -1;
  // Even a table with no used bucket yields an owned array, so the caller's cleanup is the same.
  auto* arcs = new NgramArcRecord[used == 0 ? 1 : used];
  size_t k = 0;
  for (uint32_t i = first; i < end; ++i) {
    if (buckets_[i].label != -1) arcs[k++] = buckets_[i];
  }
  // Buckets lie in hash order, while the arc iterator needs labels ascending to place the back-off
  // arc.
  std::sort(arcs, arcs + used, byLabel);
  *count = used;
  *owned = true;
  return arcs;
}

// Counts the back-off arc as well, so the result can be one more than the count from GetArcs: 5
// used buckets out of 8 plus a back-off give 6. For a hashed state it scans the whole table.
size_t RavixNgramFstImpl::NumArcs(StateId s) const {
  if (s < 0 || s >= numStates_ || sentinel(s)) return 0;
  const uint32_t first = states_[s].first, end = states_[s + 1].first;
  size_t count = end - first;
  if (hashed(s)) {
    count = 0;
    for (uint32_t i = first; i < end; ++i) count += buckets_[i].label != -1;
  }
  return count + (states_[s].backoffState != -1 ? 1 : 0);
}

size_t RavixNgramFstImpl::NumInputEpsilons(StateId s) const {
  if (s < 0 || s >= numStates_ || sentinel(s)) return 0;
  const uint32_t first = states_[s].first, end = states_[s + 1].first;
  const NgramArcRecord* arcs = hashed(s) ? buckets_ : ngrams_;
  size_t count = 0;
  // Empty buckets carry -1, so they don't count as label 0.
  for (uint32_t i = first; i < end; ++i) count += arcs[i].label == 0;
  return count;
}

void RavixNgramFstImpl::InitStateIterator(StateIteratorData<Arc>* data) const {
  // A null base makes OpenFst's state iterator simply count from 0 to nstates - 1.
  data->base = nullptr;
  data->nstates = numStates_;
}

const NgramArcRecord* RavixNgramFstImpl::searchSlice(const NgramArcRecord* arcs, uint32_t count, Label label) const {
  if (count == 0) return nullptr;
  uint32_t low = 0, high = count;
  if (ascendingSlices_) {
    // Distinct ascending labels: arc i's label is at least the first's plus
    // i and at most the last's less (count - 1 - i), which leaves one arc
    // to look at in a slice without gaps (a unigram state holding every
    // word) and few in one with few.
    const int64_t firstLabel = arcs[0].label, lastLabel = arcs[count - 1].label;
    if (label < firstLabel || label > lastLabel) return nullptr;
    // For labels 3, 4, 5, 7 and label 5, high is min(4, 5 - 3 + 1) = 3 and low is max(0, 5 - 7 +
    // 3) = 1, so only positions 1 and 2 are searched. The 64-bit arithmetic keeps the differences
    // from overflowing.
    high = static_cast<uint32_t>(std::min<int64_t>(count, int64_t{label} - firstLabel + 1));
    low = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{label} - lastLabel + count - 1));
  }
  const NgramArcRecord* found = lowerBoundByLabel(arcs + low, high - low, label);
  // The search may stop at the end of the range, so that is tested before the label is read.
  return found != arcs + high && found->label == label ? found : nullptr;
}

// Finds an explicit arc without following back-off, and returns a pointer into the mapped records,
// or null. Find calls it once per state on the back-off chain.
const NgramArcRecord* RavixNgramFstImpl::findRecord(StateId s, Label label) const {
  if (s < 0 || s >= numStates_ || sentinel(s)) return nullptr;
  const uint32_t first = states_[s].first, end = states_[s + 1].first;
  if (!hashed(s)) return searchSlice(ngrams_ + first, end - first, label);
  const uint32_t m = end - first;
  if (m == 0) return nullptr;
  const uint32_t mask = m - 1;
  uint32_t i = static_cast<uint32_t>(label) & mask;
  // At most m probes, even in a table without an empty bucket.
  for (uint32_t k = 1; k <= m; ++k) {
    const NgramArcRecord& bucket = buckets_[first + i];
    if (bucket.label == label) return &bucket;
    // An empty bucket ends the probe sequence, so the label isn't in the table.
    if (bucket.label == -1) return nullptr;
    // The step grows by one each time, which visits every bucket once when m is a power of two.
    // With m = 8 and label 10 the order is 2, 3, 5, 0, 4, 1, 7, 6.
    i = (i + k) & mask;
  }
  return nullptr;
}

NgramArcRecord RavixNgramFstImpl::FindArc(StateId s, Label label) const {
  const NgramArcRecord* found = findRecord(s, label);
  // A missing arc is returned as a record with label -1, the same mark an empty bucket has.
  return found != nullptr ? *found : NgramArcRecord{-1, -1, 0};
}

bool RavixNgramFstImpl::Write(std::ostream& out, const FstWriteOptions& options) const {
  std::ostringstream hex;
  hex << std::hex << Properties();
  ravix::util::logMessage(ravix::util::LOG_DEBUG, "FST properties: " + hex.str());
  FstHeader header;
  header.SetStart(start_);
  header.SetNumStates(numStates_);
  // The header carries no arc count; Read takes the array sizes from the fields that follow.
  header.SetNumArcs(0);
  WriteHeader(out, options, 1, &header);
  writeNgramLittle(out, static_cast<uint32_t>(backoffLabel_), 4);
  const auto offset = static_cast<uint64_t>(out.tellp());
  ravix::util::logMessage(ravix::util::LOG_DEBUG, "RavixNgramFstImpl: offset after header: " + std::to_string(offset));
  writeNgramLittle(out, kMagic, 1);
  writeNgramLittle(out, kVersion, 1);
  writeNgramLittle(out, opaque_, 4);
  writeNgramLittle(out, static_cast<uint32_t>(numStates_), 4);
  writeNgramLittle(out, ngramCount_, 8);
  writeNgramLittle(out, bucketCount_, 8);
  writeNgramLittle(out, static_cast<uint32_t>(sortedFinal_), 4);
  writeNgramLittle(out, static_cast<uint32_t>(hashStart_), 4);
  writeNgramLittle(out, static_cast<uint32_t>(hashedFinal_), 4);
  // The 24 bytes are the three 8-byte offsets still to be written. At position 100 the states
  // start at alignUp(124) = 128, and with 10 states the n-gram array starts at alignUp(248) = 256.
  const uint64_t statesOffset = alignUp(static_cast<uint64_t>(out.tellp()) + 24);
  const uint64_t ngramOffset = alignUp(statesOffset + kRecord * static_cast<uint64_t>(numStates_));
  const uint64_t bucketOffset = alignUp(ngramOffset + kRecord * ngramCount_);
  writeNgramLittle(out, statesOffset, 8);
  writeNgramLittle(out, ngramOffset, 8);
  writeNgramLittle(out, bucketOffset, 8);
  // The sections go out in ascending offset order, because padding can only move the stream
  // forward.
  writeNgramSection(out, statesOffset, states_, static_cast<uint64_t>(numStates_));
  writeNgramSection(out, ngramOffset, ngrams_, ngramCount_);
  writeNgramSection(out, bucketOffset, buckets_, bucketCount_);
  out.flush();
  return true;
}

RavixNgramFst::RavixNgramFst(std::shared_ptr<Impl> impl) : ImplToExpandedFst<Impl>(std::move(impl)) {
  GetMutableImpl()->SetProperties(GetImpl()->Properties() | kExpanded);
}

// A safe copy gets an implementation object of its own, though the mapped records are still
// shared; otherwise both FSTs use the same object.
RavixNgramFst::RavixNgramFst(const RavixNgramFst& fst, bool safe)
    : ImplToExpandedFst<Impl>(safe ? std::make_shared<Impl>(*fst.GetImpl()) : fst.GetSharedImpl()) {}

RavixNgramFst* RavixNgramFst::Read(const boost::filesystem::path& path) {
  return new RavixNgramFst(RavixNgramFstImpl::Read(path));
}

// The stream is ignored: the model is mapped from the file named in options.source, so that must
// be a real path. Failures are logged and returned as null instead of thrown.
RavixNgramFst* RavixNgramFst::Read(std::istream&, const FstReadOptions& options) {
  try {
    return Read(boost::filesystem::path(options.source));
  } catch (const std::exception& e) {
    LOG(ERROR) << "RavixNgramFst::Read: " << e.what() << ": " << options.source;
    return nullptr;
  }
}

void RavixNgramFst::InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const {
  // OpenFst's ArcIterator works through this object and deletes it when done.
  data->base = new RavixNgramArcIterator(*GetImpl(), s);
  data->arcs = nullptr;
  data->narcs = 0;
  data->ref_count = nullptr;
}

MatcherBase<StdArc>* RavixNgramFst::InitMatcher(MatchType type) const { return new RavixNgramFstMatcher(*this, type); }

RavixNgramArcIterator::RavixNgramArcIterator(const RavixNgramFstImpl& impl, StdArc::StateId s) : impl_(&impl) {
  size_t explicitCount = 0;
  arcs_ = impl.GetArcs(s, &explicitCount, &owned_);
  // This count includes the back-off arc, while explicitCount doesn't.
  count_ = impl.NumArcs(s);
  const auto backoffState = impl.sentinel(s) ? -1 : impl.BackoffState(s);
  hasBackoff_ = backoffState != -1;
  if (hasBackoff_) {
    const auto label = impl.backoffLabel();
    backoff_ = StdArc(label, label, TropicalWeight(impl.BackoffWeight(s)), backoffState);
    const NgramArcRecord key{label, 0, 0};
    // The index at which the back-off arc keeps the labels in order. With explicit labels 2, 5, 9
    // and back-off label 7 it is 2, so the iterator shows 2, 5, 7, 9.
    backoffPosition_ = static_cast<size_t>(std::lower_bound(arcs_, arcs_ + explicitCount, key, byLabel) - arcs_);
  }
  Seek(0);
}

RavixNgramArcIterator::~RavixNgramArcIterator() {
  if (owned_) delete[] arcs_;
}

void RavixNgramArcIterator::Seek(size_t position) {
  position_ = position;
  // Past the end, arc_ is left as it was.
  if (position_ >= count_) return;
  if (hasBackoff_ && position_ == backoffPosition_) {
    arc_ = backoff_;
    return;
  }
  // Positions after the back-off arc are shifted by one: in the example of labels 2, 5, 7, 9,
  // position 3 reads arcs_[2].
  const NgramArcRecord& record = arcs_[hasBackoff_ && position_ > backoffPosition_ ? position_ - 1 : position_];
  arc_ = StdArc(record.label, record.label, TropicalWeight(record.weight), record.nextState);
}

// Holds its own copy of the FST and reads impl_ from that copy, so fst_ must be initialized before
// impl_. Matching on input or output works alike, as arcs carry the same label on both sides.
RavixNgramFstMatcher::RavixNgramFstMatcher(const RavixNgramFst& fst, MatchType type)
    : fst_(fst.Copy()), impl_(fst_->GetImpl()), type_(type) {
  if (type_ != MATCH_INPUT && type_ != MATCH_OUTPUT) {
    FSTERROR() << "RavixNgramFstMatcher: bad match type";
    type_ = MATCH_NONE;
    error_ = true;
  }
}

RavixNgramFstMatcher::RavixNgramFstMatcher(const RavixNgramFstMatcher& other, bool safe)
    : fst_(other.fst_->Copy(safe)), impl_(other.impl_), type_(other.type_), error_(other.error_) {}

bool RavixNgramFstMatcher::Find(Label label) {
  StateId q = state_;
  // States closing a block, and a state not set, have nothing to follow.
  if (q < 0 || q >= impl_->NumStates() || impl_->sentinel(q)) return false;
  TropicalWeight acc = TropicalWeight::One();
  // The record by pointer: a record returned by value comes back through
  // memory, each lookup waiting for its own stores. Label -1 marks no arc
  // (an empty bucket matches it).
  const NgramArcRecord* r = impl_->findRecord(q, label);
  // A chain longer than the states loops: it finds nothing.
  for (StateId steps = 0; r == nullptr || r->label == -1; ++steps) {
    const StateId b = impl_->BackoffState(q);
    // Gives up when there is no further state to back off to, or when the step limit shows a
    // cycle.
    if (b == -1 || impl_->sentinel(b) || steps >= impl_->NumStates()) return false;
    // Times adds tropical weights: a back-off weight of 1.5 followed by an arc of weight 3 gives
    // 4.5.
    acc = Times(TropicalWeight(impl_->BackoffWeight(q)), acc);
    r = impl_->findRecord(b, label);
    q = b;
  }
  // The back-off steps are folded into one arc, leading directly from the current state to the
  // found arc's next state.
  arc_ = Arc(label, label, Times(TropicalWeight(r->weight), acc), r->nextState);
  return true;
}

}  // namespace fst
