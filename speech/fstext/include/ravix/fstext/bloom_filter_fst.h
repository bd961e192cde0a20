// Open word classes in a constant FST: one arc per class (its label the
// class number, theta, from 1) and one bloom filter per class saying which
// words, or word sequences for phrase classes, belong to it. The theta
// matcher lets any real label match every non-epsilon arc; the bloom
// matcher keeps the arcs whose filter holds the word, gives matched arcs
// word labels and, for phrase classes, makes states beyond the FST's own
// that remember the words consumed inside a class.
#pragma once

#include <fst/add-on.h>
#include <fst/const-fst.h>
#include <fst/matcher-fst.h>
#include <fst/matcher.h>
#include <fst/symbol-table.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace fst {

using BloomConstFst = ConstFst<StdArc, uint32>;

// The match type a sorted matcher on `fst` reports.
RAVIX_API MatchType sortedMatchType(const Fst<StdArc>& fst, MatchType type, bool test);

struct BloomFilter {
  uint64_t bits = 0;
  std::vector<uint64_t> words;
  uint32_t hashes = 0;
};

class RAVIX_API BloomFilterData {
 public:
  static constexpr int32_t kVersion = 1;
  static constexpr uint32_t kFilterVersion = 2;
  static constexpr uint64_t kMaxWords = 1250000;

  BloomFilterData() = default;
  // Levels in theta order (level l is theta l + 1): a filter and whether
  // it holds phrases.
  explicit BloomFilterData(std::vector<std::pair<std::shared_ptr<const BloomFilter>, bool>> levels);

  // Whether class `theta` holds `word` (after `history` for a phrase
  // class); std::runtime_error for a theta outside [1, levels].
  bool contains(int64_t theta, const std::string& word, const std::string& history) const;
  bool hasPhraseLevels() const { return hasPhraseLevels_; }
  size_t numLevels() const { return levels_.size(); }

  // Throws std::runtime_error for an unknown version, an oversized filter
  // or a stream that ends early.
  static BloomFilterData* Read(std::istream& in, const FstReadOptions& options);
  bool Write(std::ostream& out, const FstWriteOptions& options) const;

 private:
  std::vector<std::pair<std::shared_ptr<const BloomFilter>, bool>> levels_;
  bool hasPhraseLevels_ = false;
};

// Labels to texts over a base range [0, base count), and texts appended
// after it; adding always appends.
class RAVIX_API AppendableLabelTable {
 public:
  AppendableLabelTable(std::shared_ptr<const SymbolTable> base, int64_t baseCount)
      : base_(std::move(base)), baseCount_(baseCount) {}
  // "" for a label the table does not know.
  std::string Text(int64_t label) const;
  int64_t Add(const std::string& text);
  int64_t BaseCount() const { return baseCount_; }

 private:
  std::shared_ptr<const SymbolTable> base_;
  int64_t baseCount_;
  std::vector<std::string> appended_;
};

class RAVIX_API ThetaMatcher : public MatcherBase<StdArc> {
 public:
  using FST = BloomConstFst;

  ThetaMatcher(const FST& fst, MatchType type);
  ThetaMatcher(const ThetaMatcher& other, bool safe = false);

  ThetaMatcher* Copy(bool safe = false) const override { return new ThetaMatcher(*this, safe); }
  MatchType Type(bool test) const override { return sortedMatchType(*fst_, type_, test); }
  const Fst<Arc>& GetFst() const override { return *fst_; }
  const FST& GetConstFst() const { return *fst_; }
  uint64 Properties(uint64 props) const override { return error_ ? props | kError : props; }
  uint32 Flags() const override { return 0; }
  void SetState(StateId s) override;
  bool Find(Label label) override;
  bool Done() const override;
  const Arc& Value() const override { return currentLoop_ ? loop_ : arcs_[position_]; }
  void Next() override;

 private:
  Label sideLabel(size_t position) const {
    return type_ == MATCH_INPUT ? arcs_[position].ilabel : arcs_[position].olabel;
  }

  std::unique_ptr<const FST> fst_;
  StateId state_ = kNoStateId;
  const Arc* arcs_ = nullptr;
  size_t narcs_ = 0;
  size_t position_ = 0;
  MatchType type_;
  Label matchLabel_ = kNoLabel;
  Arc loop_;
  bool currentLoop_ = false;
  bool error_ = false;
};

class RAVIX_API BloomFilterMatcher : public MatcherBase<StdArc> {
 public:
  using FST = BloomConstFst;
  using MatcherData = BloomFilterData;

  BloomFilterMatcher(const FST& fst, MatchType type, std::shared_ptr<MatcherData> data = nullptr);
  BloomFilterMatcher(const FST* fst, MatchType type, std::shared_ptr<MatcherData> data = nullptr)
      : BloomFilterMatcher(*fst, type, std::move(data)) {}
  BloomFilterMatcher(const BloomFilterMatcher& other, bool safe = false);

  BloomFilterMatcher* Copy(bool safe = false) const override { return new BloomFilterMatcher(*this, safe); }
  MatchType Type(bool test) const override { return theta_->Type(test); }
  const Fst<Arc>& GetFst() const override { return theta_->GetFst(); }
  uint64 Properties(uint64 props) const override;
  uint32 Flags() const override;
  void SetState(StateId s) override;
  bool Find(Label label) override;
  bool Done() const override { return theta_->Done(); }
  const Arc& Value() const override;
  void Next() override;

  std::shared_ptr<MatcherData> GetSharedData() const { return data_; }
  const MatcherData* GetData() const { return data_.get(); }

  // The owner's label tables: output labels to texts, input labels to
  // texts, and the phrase labels the matcher hands out.
  void SetLabelTables(std::shared_ptr<const SymbolTable> output, std::shared_ptr<AppendableLabelTable> input,
                      std::shared_ptr<AppendableLabelTable> phrases);
  // The FST state and consumed phrase labels of a phrase state.
  struct PhraseState {
    StateId fstState;
    std::vector<Label> history;
  };
  const std::unordered_map<StateId, PhraseState>& PhraseStates() const { return phraseStates_; }

 private:
  bool passes(const std::string& word);

  std::unique_ptr<ThetaMatcher> theta_;
  MatchType type_;
  bool acceptor_;
  Label phraseLabel_ = kNoLabel;
  mutable Arc outputArc_;
  Label matchLabel_ = kNoLabel;
  bool error_ = false;
  std::shared_ptr<MatcherData> data_;
  std::shared_ptr<const SymbolTable> outputTable_;
  std::shared_ptr<AppendableLabelTable> inputTable_;
  std::shared_ptr<AppendableLabelTable> phraseTable_;
  mutable StateId nextNewState_;
  mutable std::unordered_map<StateId, PhraseState> phraseStates_;
  StateId originState_ = kNoStateId;
  std::vector<Label> historyLabels_;
  std::string historyText_;
};

RAVIX_API extern const char bloom_filter_fst_type[];

using BloomFilterAddOn = AddOnPair<BloomFilterData, BloomFilterData>;

class RAVIX_API BloomFilterMatcherFst
    : public MatcherFst<BloomConstFst, BloomFilterMatcher, bloom_filter_fst_type, NullMatcherFstInit<BloomFilterMatcher>,
                       BloomFilterAddOn> {
 public:
  using Base = MatcherFst<BloomConstFst, BloomFilterMatcher, bloom_filter_fst_type,
                          NullMatcherFstInit<BloomFilterMatcher>, BloomFilterAddOn>;

  BloomFilterMatcherFst(const BloomConstFst& fst, std::shared_ptr<BloomFilterAddOn> data) : Base(fst, std::move(data)) {}
  BloomFilterMatcherFst(const BloomFilterMatcherFst& fst, bool safe = false) : Base(fst, safe) {}

  // The whole file at the stream; std::runtime_error when it is refused.
  static BloomFilterMatcherFst* Read(std::istream& in, const FstReadOptions& options);
  static BloomFilterMatcherFst* Read(const std::string& path);

  BloomFilterMatcherFst* Copy(bool safe = false) const override { return new BloomFilterMatcherFst(*this, safe); }
  // Phrase states past the FST's own are not final.
  Weight Final(StateId s) const override {
    return s >= 0 && s < GetFst().NumStates() ? GetFst().Final(s) : Weight::Zero();
  }
};

}  // namespace fst
