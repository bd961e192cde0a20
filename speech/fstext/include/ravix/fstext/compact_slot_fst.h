// A read-only tree-shaped FST over StdArc in succinct form: the tree's
// shape as a level-order unary degree sequence, one final bit and one
// packed input label per state. Every arc carries the same output label
// and weight One; states are numbered breadth first from the start, a
// state's children in increasing input-label order.
#pragma once

#include <fst/expanded-fst.h>
#include <fst/fst.h>
#include <fst/matcher.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace fst {

// Bits in 64-bit words (bit i is bit i mod 64 of word i / 64), always one
// word more than the bits need, with an optional rank directory: one entry
// per 512-bit block counting the set bits before it.
class RAVIX_API RankSelectBitVector {
 public:
  RankSelectBitVector() = default;
  explicit RankSelectBitVector(const std::vector<bool>& bits);

  // The 64-bit bit count, then (when not 0) every word; throws
  // std::runtime_error when the count or the words cannot be had from the
  // stream (nothing is sized from the count before its bytes arrived).
  void Read(std::istream& in);
  void Write(std::ostream& out) const;
  void BuildRankDirectory();

  uint32_t Size() const { return bits_; }
  bool Test(uint64_t position) const { return (words_[position / 64] >> (position % 64)) & 1; }
  // Set bits in [0, position).
  uint32_t Rank1(uint32_t position) const;
  // Position of the zero of index k (from 0); Size() when there is none.
  uint32_t Select0(uint32_t k) const;
  // The `width` bits at bit `offset`, low bit first.
  uint64_t Field(uint64_t offset, uint32_t width) const;
  uint32_t CountOnes() const;

 private:
  uint32_t bits_ = 0;
  std::vector<uint64_t> words_;
  std::vector<uint32_t> directory_;
};

// The shape: "1 0", then per state one 1 per arc and a 0; and final bits.
class RAVIX_API LoudsTree {
 public:
  static constexpr int32_t kVersion = 1;

  LoudsTree(RankSelectBitVector structure, RankSelectBitVector finals);

  uint32_t NumStates() const { return finals_.Size(); }
  uint32_t FirstChild(uint32_t s) const { return structure_.Rank1(structure_.Select0(s)); }
  uint32_t NumArcs(uint32_t s) const { return structure_.Rank1(structure_.Select0(s + 1)) - FirstChild(s); }
  bool IsFinal(uint32_t s) const { return finals_.Test(s); }
  const RankSelectBitVector& Structure() const { return structure_; }
  const RankSelectBitVector& Finals() const { return finals_; }

 private:
  RankSelectBitVector structure_;
  RankSelectBitVector finals_;
};

class RAVIX_API CompactSlotFstImpl : public internal::FstImpl<StdArc> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Label = Arc::Label;
  using Weight = Arc::Weight;

  CompactSlotFstImpl();
  // Reads the file at the stream; std::runtime_error when it is refused.
  static std::shared_ptr<CompactSlotFstImpl> Read(std::istream& in, const FstReadOptions& options);
  // Everything after the header and symbol tables.
  void WriteBody(std::ostream& out, const FstWriteOptions& options) const;

  StateId Start() const { return 0; }
  StateId NumStates() const { return tree_->NumStates(); }
  Weight Final(StateId s) const { return tree_->IsFinal(s) ? Weight::One() : Weight::Zero(); }
  size_t NumArcs(StateId s) const { return tree_->NumArcs(s); }
  size_t NumInputEpsilons(StateId) const { return 0; }
  size_t NumOutputEpsilons(StateId) const { return 0; }
  uint32_t FirstChild(StateId s) const { return tree_->FirstChild(s); }
  // The input label of the arc into state `child`.
  Label LabelOf(uint32_t child) const { return static_cast<Label>(labels_.Field(uint64_t{child} * width_, width_)); }
  Label OutputLabel() const { return olabel_; }
  uint32_t LabelWidth() const { return width_; }

 private:
  void checkConsistent(const std::string& source) const;

  std::shared_ptr<const LoudsTree> tree_;
  RankSelectBitVector labels_;
  Label olabel_ = kNoLabel;
  uint32_t width_ = 0;
};

class RAVIX_API CompactSlotFst : public ImplToExpandedFst<CompactSlotFstImpl> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Impl = CompactSlotFstImpl;

  explicit CompactSlotFst(std::shared_ptr<Impl> impl) : ImplToExpandedFst<Impl>(std::move(impl)) {}
  CompactSlotFst(const CompactSlotFst& fst, bool safe = false) : ImplToExpandedFst<Impl>(fst, false) {}

  static CompactSlotFst* Read(std::istream& in, const FstReadOptions& options);
  static CompactSlotFst* Read(const std::string& path);

  CompactSlotFst* Copy(bool safe = false) const override { return new CompactSlotFst(*this, safe); }
  // Throws std::runtime_error when the stream fails.
  bool Write(std::ostream& out, const FstWriteOptions& options) const override;
  bool Write(const std::string& path) const override { return Fst<Arc>::WriteFile(path); }
  void InitStateIterator(StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = GetImpl()->NumStates();
  }
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const override;
  MatcherBase<Arc>* InitMatcher(MatchType type) const override;
  using ImplToExpandedFst<Impl>::GetImpl;
};

template <>
class RAVIX_API ArcIterator<CompactSlotFst> : public ArcIteratorBase<StdArc> {
 public:
  ArcIterator(const CompactSlotFst& fst, StdArc::StateId s);
  bool Done() const override { return position_ >= count_; }
  const StdArc& Value() const override { return arc_; }
  void Next() override { Seek(position_ + 1); }
  size_t Position() const override { return position_; }
  void Reset() override { Seek(0); }
  void Seek(size_t position) override;
  uint8 Flags() const override { return kArcValueFlags; }
  void SetFlags(uint8, uint8) override {}

 private:
  StdArc arc_;
  size_t count_ = 0;
  size_t position_ = 0;
  const CompactSlotFstImpl* impl_;
  uint32_t firstChild_ = 0;
};

class RAVIX_API CompactSlotMatcher : public MatcherBase<StdArc> {
 public:
  CompactSlotMatcher(const CompactSlotFst& fst, MatchType type);
  CompactSlotMatcher(const CompactSlotMatcher& other, bool safe = false);

  CompactSlotMatcher* Copy(bool safe = false) const override { return new CompactSlotMatcher(*this, safe); }
  MatchType Type(bool test) const override;
  const Fst<Arc>& GetFst() const override { return *fst_; }
  uint64 Properties(uint64 props) const override { return error_ ? props | kError : props; }
  uint32 Flags() const override { return 0; }
  void SetState(StateId s) override;
  bool Find(Label label) override;
  bool Done() const override;
  const Arc& Value() const override { return currentLoop_ ? loop_ : arc_; }
  void Next() override;

 private:
  Label labelAt(size_t position) const { return impl_->LabelOf(firstChild_ + static_cast<uint32_t>(position)); }

  std::unique_ptr<CompactSlotFst> fst_;
  const CompactSlotFstImpl* impl_;
  StateId state_ = kNoStateId;
  MatchType type_;
  Label threshold_ = 1;
  Label matchLabel_ = kNoLabel;
  size_t narcs_ = 0;
  Arc loop_;
  bool currentLoop_ = false;
  bool exactMatch_ = true;
  bool error_ = false;
  size_t position_ = 0;
  uint32_t firstChild_ = 0;
  Arc arc_;
};

}  // namespace fst
