/*
 * Matches words against an FST whose non-epsilon input labels are numbers of Bloom filter levels,
 * keeping an arc when the filter at its level holds the word. ThetaMatcher walks the arcs of one
 * state and only tells epsilon from non-epsilon; BloomFilterMatcher wraps it, asks the filters and
 * gives each accepted word a new label in a shared table. If some level looks up phrases, Value
 * also makes up states that remember the words so far, and SetState turns them back into an FST
 * state and its history. The Read functions load the constant FST and its filters, checking the
 * bytes before the library's readers see them.
 */
#include "ravix/fstext/bloom_filter_fst.h"

#include <murmurhash.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/fstext/supplemental_record.h"

namespace fst {

const char bloom_filter_fst_type[] = "bloom_filter";

namespace {

constexpr int32_t kAddOnMagic = 446681434;
// Relabelled arcs and made-up states can break these properties of the wrapped FST, so Properties
// does not pass them on.
constexpr uint64 kMatcherClearedProperties = kIDeterministic | kNonIDeterministic | kODeterministic |
                                             kNonODeterministic | kILabelSorted | kNotILabelSorted | kOLabelSorted |
                                             kNotOLabelSorted | kString;

// Takes sizeof(T) raw bytes, so the C++ type fixes the width of the field in the file. A short
// read becomes an error that names the field.
template <typename T>
void readBloomOrThrow(std::istream& in, T* value, const std::string& what) {
  in.read(reinterpret_cast<char*>(value), sizeof(T));
  if (!in) throw std::runtime_error("BloomFilterData: file ends inside " + what);
}

template <typename T>
void writeBloomLittle(std::ostream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A filter and its phrase flag.
std::pair<std::shared_ptr<const BloomFilter>, bool> readFilter(std::istream& in, size_t index) {
  const std::string what = "filter [" + std::to_string(index) + "]";
  uint32_t version = 0;
  readBloomOrThrow(in, &version, what);
  if (version == 0) {
    throw std::runtime_error(
        "Version zero found. This build doesn't have knowledge of zero version bloom-filter. Most likely incompatible "
        "version encoding. ");
  }
  if (version > BloomFilterData::kFilterVersion) {
    throw std::runtime_error("Unknown version [" + std::to_string(version) +
                             "]. This build has knowledge of only upto version [" +
                             std::to_string(BloomFilterData::kFilterVersion) + "].");
  }
  auto filter = std::make_shared<BloomFilter>();
  readBloomOrThrow(in, &filter->bits, what);
  // Rounded up without overflow: a size near the 64-bit limit must not wrap
  // to a small filter that the bit positions then read past.
  const uint64_t words = filter->bits / 64 + (filter->bits % 64 != 0 ? 1 : 0);
  if (words > BloomFilterData::kMaxWords) {
    throw std::runtime_error("Maximum [" + std::to_string(BloomFilterData::kMaxWords) +
                             "] number of elements supported in bloom-filter. Found [" + std::to_string(words) + "]");
  }
  // Version 2 rounds the bytes up, while the other accepted version form stores one byte more than
  // the full ones. For 64 bits that is 8 bytes against 9; for 65 bits it is 9 in both.
  const uint64_t stored = version == 2 ? (filter->bits + 7) / 8 : filter->bits / 8 + 1;
  // The ninth byte stored for 64 bits has no place in the single word, so it is skipped below
  // instead of read into memory.
  const uint64_t kept = std::min<uint64_t>(stored, words * 8);
  // The file may end a filter inside a word: 65 bits bring 9 bytes for 16 bytes of words, and the
  // other 7 must be zero.
  filter->words.assign(words, 0);
  in.read(reinterpret_cast<char*>(filter->words.data()), static_cast<std::streamsize>(kept));
  if (!in) throw std::runtime_error("BloomFilterData: file ends inside " + what);
  in.ignore(static_cast<std::streamsize>(stored - kept));
  readBloomOrThrow(in, &filter->hashes, what);
  uint8_t phrase = 0;
  readBloomOrThrow(in, &phrase, what);
  return {filter, phrase != 0};
}

// Reads an FST header and the symbol tables it announces.
class HeaderReader : public internal::FstImpl<StdArc> {
 public:
  // The library's ReadHeader compares the type in the file with the one set on the implementation,
  // so it has to be set before reading.
  HeaderReader() { SetType(bloom_filter_fst_type); }
};

}  // namespace

// Gives back type if that side is known to be sorted, MATCH_NONE if it is known not to be, and
// MATCH_UNKNOWN if neither bit is set. With test set the library works the property out instead of
// only looking at stored bits. A type other than MATCH_INPUT and MATCH_NONE is treated as output.
MatchType sortedMatchType(const Fst<StdArc>& fst, MatchType type, bool test) {
  if (type == MATCH_NONE) return MATCH_NONE;
  const uint64 sorted = type == MATCH_INPUT ? kILabelSorted : kOLabelSorted;
  const uint64 unsorted = type == MATCH_INPUT ? kNotILabelSorted : kNotOLabelSorted;
  const uint64 props = fst.Properties(sorted | unsorted, test);
  if (props & sorted) return type;
  if (props & unsorted) return MATCH_NONE;
  return MATCH_UNKNOWN;
}

BloomFilterData::BloomFilterData(std::vector<std::pair<std::shared_ptr<const BloomFilter>, bool>> levels)
    : levels_(std::move(levels)) {
  // One phrase level is enough to make the matcher keep histories for the whole FST.
  for (const auto& level : levels_) hasPhraseLevels_ = hasPhraseLevels_ || level.second;
}

// Levels count from 1, so theta 1 reads levels_[0], and a theta outside the range raises. A phrase
// level with a history looks up the joined text: history "new york" and word "city" give the key
// "new york city". Without a history, or on a plain level, the key is the word alone.
bool BloomFilterData::contains(int64_t theta, const std::string& word, const std::string& history) const {
  if (theta < 1 || theta > static_cast<int64_t>(levels_.size())) {
    throw std::runtime_error("BloomFilterData: theta [" + std::to_string(theta) + "] is out of range [1-" +
                             std::to_string(levels_.size()) + "]");
  }
  const auto& level = levels_[static_cast<size_t>(theta - 1)];
  const std::string key = level.second && !history.empty() ? history + " " + word : word;
  uint64_t hash[2] = {0, 0};
  lmmh_x64_128(key.data(), static_cast<unsigned>(key.size()), 0, hash);
  const BloomFilter& filter = *level.first;
  // Without this exit an empty filter would divide by zero in the modulo below. A filter with no
  // hashes skips the loop and accepts every word.
  if (filter.hashes > 0 && filter.bits == 0) return false;
  for (uint64_t i = 1; i <= filter.hashes; ++i) {
    // Double hashing derives all positions from the two halves of one 128-bit hash. A single clear
    // bit proves that the key was not added; if all are set, the key is probably there, but false
    // positives remain possible.
    const uint64_t position = (hash[0] + i * hash[1]) % filter.bits;
    if (((filter.words[position / 64] >> (position % 64)) & 1) == 0) return false;
  }
  return true;
}

BloomFilterData* BloomFilterData::Read(std::istream& in, const FstReadOptions&) {
  int32_t version = 0;
  readBloomOrThrow(in, &version, "the version");
  // The unsigned comparison refuses negative versions as well: -1 becomes 4294967295.
  if (static_cast<uint32_t>(version) > static_cast<uint32_t>(kVersion)) {
    throw std::runtime_error("Unknown version [" + std::to_string(version) + "]. This build only supports up to version [" +
                             std::to_string(kVersion) + "].");
  }
  int32_t count = 0;
  readBloomOrThrow(in, &count, "the filter count");
  if (count < 0) throw std::runtime_error("BloomFilterData: negative filter count [" + std::to_string(count) + "]");
  std::vector<std::pair<std::shared_ptr<const BloomFilter>, bool>> levels;
  // Nothing is reserved from count, so a huge count in a short file raises at the first filter the
  // bytes cannot fill.
  for (int32_t i = 0; i < count; ++i) levels.push_back(readFilter(in, static_cast<size_t>(i)));
  return new BloomFilterData(std::move(levels));
}

// Each filter is written with kFilterVersion, whatever version it was read from, and with its
// bytes rounded up as readFilter expects for version 2.
bool BloomFilterData::Write(std::ostream& out, const FstWriteOptions&) const {
  writeBloomLittle(out, kVersion);
  writeBloomLittle(out, static_cast<int32_t>(levels_.size()));
  for (const auto& level : levels_) {
    const BloomFilter& filter = *level.first;
    writeBloomLittle(out, kFilterVersion);
    writeBloomLittle(out, filter.bits);
    out.write(reinterpret_cast<const char*>(filter.words.data()), static_cast<std::streamsize>((filter.bits + 7) / 8));
    writeBloomLittle(out, filter.hashes);
    writeBloomLittle(out, static_cast<uint8_t>(level.second ? 1 : 0));
  }
  return static_cast<bool>(out);
}

// Labels below baseCount_ belong to the base table and later ones index appended_. With a base
// count of 100, label 102 is the third appended text. Negative and unknown labels give an empty
// string.
std::string AppendableLabelTable::Text(int64_t label) const {
  if (label >= 0 && label < baseCount_) return base_ ? base_->Find(label) : std::string();
  const int64_t appended = label - baseCount_;
  if (appended >= 0 && appended < static_cast<int64_t>(appended_.size())) return appended_[static_cast<size_t>(appended)];
  return std::string();
}

// Does not look for an equal text, so adding a word twice gives two labels. With a base count of
// 100 the first added text gets label 100.
int64_t AppendableLabelTable::Add(const std::string& text) {
  appended_.push_back(text);
  return baseCount_ + static_cast<int64_t>(appended_.size()) - 1;
}

ThetaMatcher::ThetaMatcher(const FST& fst, MatchType type)
    : fst_(fst.Copy()), type_(type), loop_(kNoLabel, 0, Weight::One(), kNoStateId) {
  switch (type_) {
    case MATCH_INPUT:
    case MATCH_NONE:
      break;
    // loop_ is the implicit epsilon self-loop, built with kNoLabel as input and 0 as output;
    // matching on outputs needs the two the other way round.
    case MATCH_OUTPUT:
      std::swap(loop_.ilabel, loop_.olabel);
      break;
    default:
      FSTERROR() << "ThetaMatcher: bad match type";
      type_ = MATCH_NONE;
      error_ = true;
  }
}

ThetaMatcher::ThetaMatcher(const ThetaMatcher& other, bool safe)
    : fst_(other.fst_->Copy(safe)), type_(other.type_), loop_(other.loop_), error_(other.error_) {}

void ThetaMatcher::SetState(StateId s) {
  // Leaves position_ alone, which is enough because Find starts again from 0.
  if (state_ == s) return;
  if (type_ == MATCH_NONE) {
    FSTERROR() << "ThetaMatcher: bad match type";
    error_ = true;
  }
  if (s < 0 || s >= fst_->NumStates()) {
    FSTERROR() << "ThetaMatcher: no state " << s;
    error_ = true;
    narcs_ = 0;
    return;
  }
  state_ = s;
  ArcIteratorData<Arc> data;
  fst_->InitArcIterator(s, &data);
  // The array belongs to the FST copy held in fst_, so the pointer is good as long as this matcher
  // keeps that copy.
  arcs_ = data.arcs;
  narcs_ = data.narcs;
  position_ = 0;
  loop_.nextstate = s;
}

// Only asks whether label is epsilon, never which word it is. kNoLabel looks for real epsilon
// arcs, 0 offers the self-loop and then those arcs, and any other label stops at the first
// non-epsilon arc. For side labels 0, 0, 3, 5 and label 7 that is position 2.
bool ThetaMatcher::Find(Label label) {
  if (error_) {
    matchLabel_ = kNoLabel;
    currentLoop_ = false;
    return false;
  }
  matchLabel_ = label == kNoLabel ? 0 : label;
  currentLoop_ = label == 0;
  for (position_ = 0; position_ < narcs_; ++position_) {
    const bool epsilon = sideLabel(position_) == 0;
    if (matchLabel_ == 0 ? epsilon : !epsilon) return true;
  }
  // With label 0 the self-loop is a match even if the state has no epsilon arc.
  return currentLoop_;
}

bool ThetaMatcher::Done() const {
  if (currentLoop_) return false;
  if (position_ >= narcs_) return true;
  // A word match runs on to the last arc of the state, while an epsilon match ends at the first
  // nonzero label. Both rely on epsilon arcs standing before the others.
  if (matchLabel_ != 0) return false;
  return sideLabel(position_) != 0;
}

void ThetaMatcher::Next() {
  if (currentLoop_) {
    // Uses up the self-loop without moving position_, so the epsilon arc Find stopped at is still
    // delivered next.
    currentLoop_ = false;
  } else {
    ++position_;
  }
}

// Made-up states are numbered from NumStates() upward, so they cannot collide with states of the
// FST. Output matching is limited to acceptors because passes takes the level from the input
// label, which equals the output label only there.
BloomFilterMatcher::BloomFilterMatcher(const FST& fst, MatchType type, std::shared_ptr<MatcherData> data)
    : theta_(new ThetaMatcher(fst, type)),
      type_(type),
      acceptor_(fst.Properties(kAcceptor, true) != 0),
      data_(std::move(data)),
      nextNewState_(fst.NumStates()) {
  if (type_ == MATCH_BOTH) throw std::runtime_error("BloomFilterMatcher: bad match type");
  if (type_ == MATCH_OUTPUT && !acceptor_) {
    throw std::runtime_error("BloomFilterMatcher: cannot match output when FST is not an acceptor FST");
  }
}

// The copy shares the filters and label tables but gets its own list of phrase states, so states
// made up afterwards by one matcher are unknown to the other.
BloomFilterMatcher::BloomFilterMatcher(const BloomFilterMatcher& other, bool safe)
    : theta_(other.theta_->Copy(safe)),
      type_(other.type_),
      acceptor_(other.acceptor_),
      error_(other.error_),
      data_(other.data_),
      outputTable_(other.outputTable_),
      inputTable_(other.inputTable_),
      phraseTable_(other.phraseTable_),
      nextNewState_(other.nextNewState_),
      phraseStates_(other.phraseStates_) {
  // Even a safe copy would append to the same label tables, so it is marked as failed and its Find
  // matches nothing.
  if (safe) {
    FSTERROR() << "BloomFilterMatcher: does not support thread-safe copy.";
    error_ = true;
  }
}

// Needed before Find is called with a word: without the input and phrase tables that call sets the
// error state. Epsilon matches work without them.
void BloomFilterMatcher::SetLabelTables(std::shared_ptr<const SymbolTable> output,
                                        std::shared_ptr<AppendableLabelTable> input,
                                        std::shared_ptr<AppendableLabelTable> phrases) {
  outputTable_ = std::move(output);
  inputTable_ = std::move(input);
  phraseTable_ = std::move(phrases);
}

uint64 BloomFilterMatcher::Properties(uint64 props) const {
  uint64 result = theta_->Properties(props);
  if (error_) result |= kError;
  if (type_ == MATCH_NONE) return result;
  result &= ~kMatcherClearedProperties;
  if (!acceptor_) result &= ~kAcceptor;
  return result;
}

uint32 BloomFilterMatcher::Flags() const {
  // kRequireMatch tells composition that it has to match on this side and may not pick the other
  // one.
  return theta_->Flags() | (type_ == MATCH_NONE ? 0 : kRequireMatch);
}

void BloomFilterMatcher::SetState(StateId s) {
  originState_ = s;
  if (data_ && data_->hasPhraseLevels()) {
    historyText_.clear();
    historyLabels_.clear();
    // s may be a number Value handed out; its entry then holds the FST state it stands for and the
    // phrase labels on the way there. With no entry, s is taken as an FST state with an empty
    // history.
    const auto phrase = phraseStates_.find(s);
    if (phrase != phraseStates_.end()) {
      originState_ = phrase->second.fstState;
      historyLabels_ = phrase->second.history;
    }
    for (const Label label : historyLabels_) {
      // Joined by single spaces, the same form in which contains adds the word.
      if (!historyText_.empty()) historyText_ += ' ';
      historyText_ += phraseTable_ ? phraseTable_->Text(label) : std::string();
    }
  }
  // A state that is neither the FST's nor one this matcher made.
  if (originState_ < 0 || originState_ >= theta_->GetConstFst().NumStates()) {
    FSTERROR() << "BloomFilterMatcher: unknown state " << s;
    error_ = true;
    return;
  }
  theta_->SetState(originState_);
}

bool BloomFilterMatcher::passes(const std::string& word) {
  const Arc& arc = theta_->Value();
  // The arc's input label is the level number, so a label outside the levels raises in contains
  // and does not just fail to match.
  return data_->contains(arc.ilabel, word, historyText_);
}

bool BloomFilterMatcher::Find(Label label) {
  matchLabel_ = label;
  if (error_ || !theta_->Find(label)) return false;
  if (label == 0 || label == kNoLabel) {
    // Tells Value to keep the arc's own input label and to leave the history as it is.
    phraseLabel_ = kNoLabel;
    return true;
  }
  if (!data_ || !inputTable_ || !phraseTable_) {
    FSTERROR() << "BloomFilterMatcher: no filters or label tables";
    error_ = true;
    return false;
  }
  const std::string word = inputTable_->Text(label);
  for (; !theta_->Done(); theta_->Next()) {
    if (passes(word)) {
      // Added once, at the first arc that passes. Further arcs that Next finds for the same word
      // reuse this label.
      phraseLabel_ = static_cast<Label>(phraseTable_->Add(word));
      return true;
    }
  }
  return false;
}

void BloomFilterMatcher::Next() {
  theta_->Next();
  // Epsilon matches pass through untouched; word matches skip the arcs
  // whose filter does not hold the word.
  if (matchLabel_ == 0 || matchLabel_ == kNoLabel || !inputTable_ || !data_) return;
  const std::string word = inputTable_->Text(matchLabel_);
  while (!theta_->Done() && !passes(word)) theta_->Next();
}

// Has side effects although it is const: a call may take a new state number and append to the
// phrase table. Calling it twice for one match gives two different arcs.
const StdArc& BloomFilterMatcher::Value() const {
  outputArc_ = theta_->Value();
  const Label thetaLabel = outputArc_.ilabel;
  if (data_ && data_->hasPhraseLevels()) {
    const StateId q = outputArc_.nextstate;
    // A nonfinal target gets a new number for each arc returned, which keeps paths with different
    // histories apart even when they meet in one FST state. A final target keeps its own number.
    if (theta_->GetFst().Final(q) == Weight::Zero()) outputArc_.nextstate = nextNewState_++;
    std::vector<Label> history = historyLabels_;
    // Epsilon arcs carry no word, so their target inherits the history unchanged.
    if (phraseLabel_ != kNoLabel && phraseLabel_ != 0) history.push_back(phraseLabel_);
    phraseStates_.emplace(outputArc_.nextstate, PhraseState{q, std::move(history)});
  }
  if (outputArc_.olabel != 0) {
    // An output equal to the level number stands for the matched word and takes its phrase label:
    // arc 3:3 with phrase label 120 becomes 120:120. Another output is a word of the output table,
    // whose text is added to the phrase table so that both sides use the same labels.
    if (outputArc_.olabel == thetaLabel) {
      outputArc_.olabel = phraseLabel_;
    } else {
      const std::string text = outputTable_ ? outputTable_->Find(outputArc_.olabel) : std::string();
      outputArc_.olabel = text.empty() || !phraseTable_ ? kNoLabel : static_cast<Label>(phraseTable_->Add(text));
    }
  }
  if (phraseLabel_ != kNoLabel) outputArc_.ilabel = phraseLabel_;
  return outputArc_;
}

BloomFilterMatcherFst* BloomFilterMatcherFst::Read(std::istream& stream, const FstReadOptions& options) {
  // The library's readers size what they read from the file: the header
  // and the constant FST are checked against the bytes first.
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::istringstream in(bytes);
  FstHeader header;
  // With a header supplied by the caller, the stream already stands after it, so there are no
  // header bytes to check here.
  if (!options.header) {
    try {
      ravix::checkFstHeaderBounds(bytes.data(), bytes.size());
    } catch (const std::runtime_error&) {
      throw std::runtime_error("BloomFilterMatcherFst: could not read header: " + options.source);
    }
  }
  FstReadOptions headerOptions(options);
  HeaderReader reader;
  if (!reader.ReadHeader(in, headerOptions, 1, &header)) {
    throw std::runtime_error("BloomFilterMatcherFst: could not read header: " + options.source);
  }
  const FstHeader& read = options.header ? *options.header : header;
  if (read.FstType() != bloom_filter_fst_type || read.ArcType() != StdArc::Type()) {
    throw std::runtime_error("BloomFilterMatcherFst: not a bloom_filter FST: " + options.source);
  }
  int32_t magic = 0;
  in.read(reinterpret_cast<char*>(&magic), sizeof magic);
  if (!in || magic != kAddOnMagic) throw std::runtime_error("BloomFilterMatcherFst: bad add-on magic: " + options.source);
  // The constant FST starts right after the magic number, and its check needs that offset within
  // the buffered bytes.
  const auto position = static_cast<size_t>(in.tellg());
  if (!ravix::plausibleStdFstBytesAt(bytes.data(), bytes.size(), position)) {
    throw std::runtime_error("BloomFilterMatcherFst: bad constant FST: " + options.source);
  }
  FstReadOptions constOptions(options.source);
  std::unique_ptr<BloomConstFst> base(BloomConstFst::Read(in, constOptions));
  if (!base || base->Type() != "const") throw std::runtime_error("BloomFilterMatcherFst: bad constant FST: " + options.source);
  // Algorithms rely on stored property bits such as sortedness without testing them, so a file
  // that claims a wrong one is refused.
  if (!ravix::storedPropertiesHold(*base)) {
    throw std::runtime_error("BloomFilterMatcherFst: the constant FST's properties do not hold: " + options.source);
  }
  auto flag = [&in, &options]() {
    uint8_t set = 0;
    in.read(reinterpret_cast<char*>(&set), 1);
    if (!in) throw std::runtime_error("BloomFilterMatcherFst: file ends before the filters: " + options.source);
    return set != 0;
  };
  std::shared_ptr<BloomFilterData> first, second;
  // One byte says whether any filters follow, then each of the two sets has its own byte. The
  // bytes 1, 1, a filter set and 0 give only the first set; a leading 0 ends the file's add-on
  // with neither.
  if (flag()) {
    if (flag()) first.reset(BloomFilterData::Read(in, constOptions));
    if (flag()) second.reset(BloomFilterData::Read(in, constOptions));
  }
  return new BloomFilterMatcherFst(*base, std::make_shared<BloomFilterAddOn>(first, second));
}

BloomFilterMatcherFst* BloomFilterMatcherFst::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("BloomFilterMatcherFst: cannot open " + path);
  return Read(in, FstReadOptions(path));
}

}  // namespace fst
