/*
 * Stores a tree-shaped FST as a string of structure bits plus packed input labels, and serves its
 * arcs from them without keeping an arc array. States are numbered breadth first, so a state's
 * children are consecutive and an arc is known by its child's number, which gives both the next
 * state and the label; the output label is shared by all arcs and their weight is One. Loading
 * checks the header, reads the bit vectors, builds their rank directories, and checks the
 * structure and the claimed properties before the FST is handed out. The arc iterator and the
 * matcher then work from a state's first child and its arc count.
 */
#include "ravix/fstext/compact_slot_fst.h"

#include <fst/test-properties.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <iterator>
#include <sstream>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "ravix/fstext/bit_packer.h"
#include "ravix/fstext/bloom_filter_fst.h"
#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/fstext/supplemental_record.h"

namespace fst {

namespace {

constexpr uint32_t kBlockBits = 512;
constexpr uint32_t kBlockWords = kBlockBits / 64;
constexpr int kFileVersion = 1;
// Words read from a stream at a time: nothing is sized from a count in
// the file before its bytes have arrived.
constexpr size_t kChunkWords = 1 << 16;
const char kType[] = "compact_slot";

uint32_t popcount(uint64_t word) { return static_cast<uint32_t>(__builtin_popcountll(word)); }

// Position (0-63) of the set bit of index k (from 0) in `word`.
uint32_t selectInWord(uint64_t word, uint32_t k) {
  // Whole bytes are skipped by their count of ones, then the bits of one byte are walked. For word
  // 22 (bits 1, 2 and 4 set) and k = 1 the answer is 2. The result is 64 when the word has no more
  // than k ones.
  for (uint32_t byte = 0; byte < 8; ++byte) {
    const uint32_t b = static_cast<uint32_t>((word >> (8 * byte)) & 0xff);
    const uint32_t ones = popcount(b);
    if (k >= ones) {
      k -= ones;
      continue;
    }
    for (uint32_t bit = 0; bit < 8; ++bit) {
      // k is decremented for set bits alone, because && skips the right side when the bit is
      // clear.
      if (((b >> bit) & 1) && k-- == 0) return 8 * byte + bit;
    }
  }
  return 64;
}

template <typename T>
bool readLittle(std::istream& in, T* value) {
  // The bytes are copied in the host's own order. A short read shows in the result and leaves the
  // stream failed, which callers may test later.
  in.read(reinterpret_cast<char*>(value), sizeof(T));
  return static_cast<bool>(in);
}

template <typename T>
void writeLittle(std::ostream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

[[noreturn]] void refuse(const std::string& what, const std::string& source) {
  throw std::runtime_error("CompactSlotFst::Read: " + what + ": " + source);
}

}  // namespace

RankSelectBitVector::RankSelectBitVector(const std::vector<bool>& bits)
    : bits_(static_cast<uint32_t>(bits.size())), words_((bits.size() + 63) / 64 + 1, 0) {
  // Bit i goes to word i / 64, lowest bit first. One more word than the bits need is kept at the
  // end, and Read and Write count it too: 65 bits take 3 words.
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) words_[i / 64] |= uint64_t{1} << (i % 64);
  }
}

void RankSelectBitVector::Read(std::istream& in) {
  uint64_t bits = 0;
  if (!readLittle(in, &bits)) return;
  // Sizes are held in 32 bits, so a larger count is reported as a stream failure, in the same way
  // as a short read.
  if (bits > std::numeric_limits<uint32_t>::max()) {
    in.setstate(std::ios::failbit);
    return;
  }
  bits_ = static_cast<uint32_t>(bits);
  const uint64_t wanted = (bits + 63) / 64 + 1;
  words_.clear();
  // An empty vector has no words in the file, as Write leaves them out, but one zero word is still
  // kept in memory.
  if (bits == 0) {
    words_.assign(1, 0);
    return;
  }
  while (words_.size() < wanted) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunkWords, wanted - words_.size()));
    const size_t at = words_.size();
    words_.resize(at + chunk);
    in.read(reinterpret_cast<char*>(&words_[at]), static_cast<std::streamsize>(chunk * 8));
    if (!in) return;
  }
  words_.shrink_to_fit();
}

void RankSelectBitVector::Write(std::ostream& out) const {
  writeLittle(out, uint64_t{bits_});
  if (bits_ == 0) return;
  out.write(reinterpret_cast<const char*>(words_.data()), static_cast<std::streamsize>(((bits_ + 63) / 64 + 1) * 8));
}

void RankSelectBitVector::BuildRankDirectory() {
  // Entry i holds the number of ones before bit 512 * i, so 1000 bits give 2 entries. Rank1 and
  // Select0 read this table, so it has to be built after the bits are loaded and before either is
  // called.
  const uint32_t entries = bits_ / kBlockBits + 1;
  directory_.assign(entries, 0);
  for (uint32_t i = 1; i < entries; ++i) {
    uint32_t ones = 0;
    for (uint32_t w = (i - 1) * kBlockWords; w < i * kBlockWords; ++w) ones += popcount(words_[w]);
    directory_[i] = directory_[i - 1] + ones;
  }
}

uint32_t RankSelectBitVector::Rank1(uint32_t position) const {
  // Counts the ones strictly before `position`, which may equal the size. For 600 it takes the
  // entry of block 1, adds word 8 whole and then the low 24 bits of word 9.
  const uint32_t block = position / kBlockBits;
  uint32_t rank = directory_[block];
  const uint32_t lastWord = position / 64;
  for (uint32_t w = block * kBlockWords; w < lastWord; ++w) rank += popcount(words_[w]);
  if (position % 64 != 0) rank += popcount(words_[lastWord] & ((uint64_t{1} << (position % 64)) - 1));
  return rank;
}

uint32_t RankSelectBitVector::Select0(uint32_t k) const {
  // Finds the zero of index k, counted from 0, and returns the size when there are too few. In the
  // bits 1 0 1 1 0 0 0, k = 1 gives position 4. This test also keeps the padding after the last
  // bit from being taken for a zero.
  const uint32_t zeros = bits_ - Rank1(bits_);
  if (k >= zeros) return bits_;
  // The last block with at most k zeros before it.
  uint32_t low = 0, high = static_cast<uint32_t>(directory_.size()) - 1;
  while (low < high) {
    // Rounded up, so that setting low to middle makes progress when only two blocks are left.
    const uint32_t middle = (low + high + 1) / 2;
    if (middle * kBlockBits - directory_[middle] <= k) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // Zeros still to pass inside the chosen block; the words are inverted below so that zeros can be
  // selected as ones.
  uint32_t left = k - (low * kBlockBits - directory_[low]);
  for (size_t w = size_t{low} * kBlockWords; w < words_.size(); ++w) {
    const uint32_t wordZeros = 64 - popcount(words_[w]);
    if (left < wordZeros) return static_cast<uint32_t>(w * 64 + selectInWord(~words_[w], left));
    left -= wordZeros;
  }
  return bits_;
}

uint64_t RankSelectBitVector::Field(uint64_t offset, uint32_t width) const {
  return ravix::readPackedBits(words_.data(), offset, width);
}

uint32_t RankSelectBitVector::CountOnes() const {
  uint32_t ones = 0;
  for (uint32_t w = 0; w < (bits_ + 63) / 64; ++w) {
    uint64_t word = words_[w];
    // Padding bits that a file may have set beyond the size are masked off: with 70 bits, word 1
    // keeps its low 6. No rank directory is needed here.
    if (w == bits_ / 64) word &= (uint64_t{1} << (bits_ % 64)) - 1;
    ones += popcount(word);
  }
  return ones;
}

LoudsTree::LoudsTree(RankSelectBitVector structure, RankSelectBitVector finals)
    : structure_(std::move(structure)), finals_(std::move(finals)) {
  // Reading a bit vector does not build its directory, so both are built here, once the bits have
  // reached their final place.
  structure_.BuildRankDirectory();
  finals_.BuildRankDirectory();
}

CompactSlotFstImpl::CompactSlotFstImpl() { SetType(kType); }

std::shared_ptr<CompactSlotFstImpl> CompactSlotFstImpl::Read(std::istream& stream, const FstReadOptions& options) {
  // The library's header reader sizes its strings from the file: the
  // header is checked against the bytes there are first (unless the
  // caller has read it already).
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  try {
    if (!options.header) ravix::checkFstHeaderBounds(bytes.data(), bytes.size());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Could not read header");
  }
  std::istringstream in(bytes);
  auto impl = std::make_shared<CompactSlotFstImpl>();
  FstHeader header;
  if (!impl->ReadHeader(in, options, kFileVersion, &header)) throw std::runtime_error("Could not read header");
  if (header.GetFlags() & FstHeader::IS_ALIGNED) AlignInput(in);
  int32_t version = 0;
  readLittle(in, &version);
  // Compared as unsigned, so that a negative version is refused too: -1 becomes 4294967295.
  if (static_cast<uint32_t>(version) > static_cast<uint32_t>(LoudsTree::kVersion)) {
    throw std::runtime_error("Unknown LoudsTree binary version [" + std::to_string(version) +
                             "]. This build only supports up to version [" + std::to_string(LoudsTree::kVersion) +
                             "].");
  }
  RankSelectBitVector structure, finals;
  structure.Read(in);
  finals.Read(in);
  // A failed stream stays failed, so this one test covers the version and both bit vectors. A
  // failed read of the labels is caught in the same way by the output label read below.
  if (!in) refuse("Read Tree failed", options.source);
  impl->tree_.reset(new LoudsTree(std::move(structure), std::move(finals)));
  if (header.GetFlags() & FstHeader::IS_ALIGNED) AlignInput(in);
  impl->labels_.Read(in);
  if (header.GetFlags() & FstHeader::IS_ALIGNED) AlignInput(in);
  int64_t olabel = 0;
  if (!readLittle(in, &olabel)) refuse("Read oLabel failed", options.source);
  impl->olabel_ = static_cast<Label>(olabel);
  uint64_t width = 0;
  if (!readLittle(in, &width)) refuse("Read Quantization failed", options.source);
  impl->width_ = static_cast<uint32_t>(width);
  // The tree's own count comes from its bits; a header that disagrees would give callers a wrong
  // number of states.
  if (header.NumStates() != impl->tree_->NumStates()) refuse("header's state count differs from the tree's", options.source);
  impl->checkConsistent(options.source);
  impl->SetProperties(header.Properties() | kExpanded);
  return impl;
}

// Every read stays inside the bits: a start state, 2N + 1 structure bits
// with N ones that begin "1 0" and give each state children numbered after
// it, and labels for all N states.
void CompactSlotFstImpl::checkConsistent(const std::string& source) const {
  const RankSelectBitVector& structure = tree_->Structure();
  const uint64_t states = tree_->NumStates();
  if (states == 0) refuse("no start state", source);
  if (structure.Size() != 2 * states + 1 || structure.CountOnes() != states) {
    refuse("structure bits do not match the state count", source);
  }
  if (!structure.Test(0) || structure.Test(1)) refuse("structure bits do not start with 1 0", source);
  // `state` is the parent whose bits are being read and `child` the number that the next one bit
  // assigns. In 1 0 1 1 0 0 0, state 0 gets children 1 and 2. Bits starting 1 0 0 1 are refused,
  // since state 1 would become its own child.
  uint64_t state = 0, child = 1;
  for (uint64_t p = 2; p < structure.Size(); ++p) {
    if (!structure.Test(p)) {
      ++state;
      continue;
    }
    if (child <= state) refuse("structure bits are not a tree in breadth-first order", source);
    ++child;
  }
  if (width_ < 1 || width_ > 64) refuse("label width outside 1 to 64", source);
  // Labels are indexed by child number, so the start state has a slot as well, though no arc leads
  // to it.
  if (labels_.Size() < states * width_) refuse("label bits shorter than the states", source);
}

void CompactSlotFstImpl::WriteBody(std::ostream& out, const FstWriteOptions& options) const {
  // The order, field widths and three alignment points mirror CompactSlotFstImpl::Read; a change
  // to one needs the same change in the other.
  if (options.align && !AlignOutput(out)) throw std::runtime_error("Could not align file during write after header");
  writeLittle(out, LoudsTree::kVersion);
  tree_->Structure().Write(out);
  tree_->Finals().Write(out);
  if (options.align && !AlignOutput(out)) throw std::runtime_error("Could not align file during write after writing bits");
  labels_.Write(out);
  if (options.align && !AlignOutput(out)) throw std::runtime_error("Could not align file during write after writing bits");
  writeLittle(out, static_cast<int64_t>(olabel_));
  writeLittle(out, static_cast<uint64_t>(width_));
}

CompactSlotFst* CompactSlotFst::Read(std::istream& in, const FstReadOptions& options) {
  // The smart pointer frees the FST if the property check throws; after release the caller owns
  // it.
  std::unique_ptr<CompactSlotFst> read(new CompactSlotFst(CompactSlotFstImpl::Read(in, options)));
  // Writing tests the properties the header claimed.
  if (!ravix::storedPropertiesHold(*read)) refuse("the header's properties do not hold", options.source);
  return read.release();
}

CompactSlotFst* CompactSlotFst::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("CompactSlotFst::Read: cannot open " + path);
  return Read(in, FstReadOptions(path));
}

bool CompactSlotFst::Write(std::ostream& out, const FstWriteOptions& options) const {
  FstHeader header;
  // Breadth-first numbering makes the start state 0.
  header.SetStart(0);
  header.SetNumStates(GetImpl()->NumStates());
  // The set bits of the structure: the states' arcs and the start's own bit.
  header.SetNumArcs(GetImpl()->NumStates());
  const uint64 properties = Properties(kCopyProperties, true) | kExpanded;
  internal::FstImpl<StdArc>::WriteFstHeader(*this, out, options, kFileVersion, kType, properties, &header);
  GetImpl()->WriteBody(out, options);
  // Flushed before the test so that errors held back by buffering are seen. Failure is reported by
  // exception, and the return value is true otherwise.
  out.flush();
  if (out.fail() || out.bad()) throw std::runtime_error("CompactSlotFst::Write: write failed: " + options.source);
  return true;
}

void CompactSlotFst::InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const {
  // The generic iterator that receives this object owns it and deletes it.
  data->base = new ArcIterator<CompactSlotFst>(*this, s);
}

MatcherBase<StdArc>* CompactSlotFst::InitMatcher(MatchType type) const { return new CompactSlotMatcher(*this, type); }

ArcIterator<CompactSlotFst>::ArcIterator(const CompactSlotFst& fst, StdArc::StateId s)
    : count_(fst.GetImpl()->NumArcs(s)), impl_(fst.GetImpl()), firstChild_(impl_->FirstChild(s)) {
  // These two fields are the same for every arc, so they are set once and Seek fills in the rest.
  // A position past the end leaves the arc as it was.
  arc_.olabel = impl_->OutputLabel();
  arc_.weight = StdArc::Weight::One();
  if (count_ > 0) Seek(0);
}

void ArcIterator<CompactSlotFst>::Seek(size_t position) {
  position_ = position;
  if (position_ >= count_) return;
  const uint32_t child = firstChild_ + static_cast<uint32_t>(position_);
  arc_.ilabel = impl_->LabelOf(child);
  arc_.nextstate = static_cast<StdArc::StateId>(child);
}

// impl_ is taken from the matcher's own copy of the FST, so fst_ must stay declared before impl_.
// The loop arc stands for the implicit epsilon self-loop, with kNoLabel on the matched side, hence
// the swap for output matching.
CompactSlotMatcher::CompactSlotMatcher(const CompactSlotFst& fst, MatchType type)
    : fst_(fst.Copy()), impl_(fst_->GetImpl()), type_(type), loop_(kNoLabel, 0, StdArc::Weight::One(), kNoStateId) {
  switch (type_) {
    case MATCH_INPUT:
    case MATCH_NONE:
      break;
    case MATCH_OUTPUT:
      std::swap(loop_.ilabel, loop_.olabel);
      break;
    default:
      FSTERROR() << "CompactSlotMatcher: bad match type";
      error_ = true;
  }
}

// A copy takes over the settings but not the current state or arc position, so SetState must be
// called on it before Find.
CompactSlotMatcher::CompactSlotMatcher(const CompactSlotMatcher& other, bool)
    : fst_(other.fst_->Copy()),
      impl_(fst_->GetImpl()),
      type_(other.type_),
      threshold_(other.threshold_),
      loop_(other.loop_),
      error_(other.error_) {}

MatchType CompactSlotMatcher::Type(bool test) const { return sortedMatchType(*fst_, type_, test); }

void CompactSlotMatcher::SetState(StateId s) {
  // Staying in the same state keeps the cached arc count and first child.
  if (state_ == s) return;
  state_ = s;
  if (type_ == MATCH_NONE) {
    FSTERROR() << "CompactSlotMatcher: bad match type";
    error_ = true;
  }
  narcs_ = impl_->NumArcs(s);
  firstChild_ = impl_->FirstChild(s);
  loop_.nextstate = s;
}

bool CompactSlotMatcher::Find(Label label) {
  exactMatch_ = true;
  if (error_) {
    currentLoop_ = false;
    matchLabel_ = kNoLabel;
    return false;
  }
  // Label 0 matches the implicit loop first and then real epsilon arcs, while kNoLabel asks for
  // the real epsilon arcs without the loop.
  currentLoop_ = label == 0;
  matchLabel_ = label == kNoLabel ? 0 : label;
  bool found = false;
  // Small labels are scanned from the front and others found by halving; both depend on a state's
  // labels being in ascending order, which also lets the scan stop at the first larger one. With
  // labels 3, 5, 9 and a search for 9, halving tries position 1, then 2.
  if (matchLabel_ < threshold_) {
    for (position_ = 0; position_ < narcs_; ++position_) {
      const Label at = labelAt(position_);
      if (at == matchLabel_) {
        found = true;
        break;
      }
      if (at > matchLabel_) break;
    }
  } else {
    size_t low = 0, high = narcs_;
    while (low < high) {
      position_ = (low + high) / 2;
      const Label at = labelAt(position_);
      if (at > matchLabel_) {
        high = position_;
      } else if (at < matchLabel_) {
        low = position_ + 1;
      } else {
        found = true;
        break;
      }
    }
  }
  if (!found) return currentLoop_;
  arc_ = Arc(matchLabel_, impl_->OutputLabel(), Arc::Weight::One(), static_cast<StateId>(firstChild_ + position_));
  return true;
}

bool CompactSlotMatcher::Done() const {
  if (currentLoop_) return false;
  if (position_ >= narcs_) return true;
  // Without an exact match the range runs on to the state's last arc.
  if (!exactMatch_) return false;
  return labelAt(position_) != matchLabel_;
}

void CompactSlotMatcher::Next() {
  // Leaving the loop does not move the position, because Find has already placed it on the first
  // real match, if there is one.
  if (currentLoop_) {
    currentLoop_ = false;
  } else {
    ++position_;
  }
}

}  // namespace fst
