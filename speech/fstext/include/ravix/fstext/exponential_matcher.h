// A sorted-arc matcher for states with very many arcs: a label is found by
// galloping out from a first probe 256 arcs along, then bisecting. It
// behaves as the library's sorted matcher otherwise and throws on misuse.
#pragma once

#include <fst/fst.h>
#include <fst/matcher.h>

#include <memory>

#include "ravix_export.h"

namespace fst {

class RAVIX_API ExponentialMatcher : public MatcherBase<StdArc> {
 public:
  using Arc = StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  static constexpr int32_t kFirstProbe = 256;

  // Throws std::runtime_error "ExponentialMatcher: bad match type" for a
  // type other than MATCH_INPUT, MATCH_OUTPUT and MATCH_NONE.
  ExponentialMatcher(const Fst<Arc>& fst, MatchType type);
  ExponentialMatcher(const ExponentialMatcher& matcher, bool safe = false);

  ExponentialMatcher* Copy(bool safe = false) const override { return new ExponentialMatcher(*this, safe); }
  MatchType Type(bool test) const override;
  void SetState(StateId s) override;
  bool Find(Label label) override;
  bool Done() const override;
  const Arc& Value() const override;
  void Next() override;
  const Fst<Arc>& GetFst() const override { return *fst_; }
  uint64 Properties(uint64 props) const override { return props; }
  uint32 Flags() const override { return 0; }

 private:
  Label labelAt(size_t position) const;
  bool backUpFrom(size_t position);

  std::unique_ptr<const Fst<Arc>> fst_;
  StateId state_ = kNoStateId;
  std::unique_ptr<ArcIterator<Fst<Arc>>> arcs_;
  MatchType type_;
  Label matchLabel_ = kNoLabel;
  size_t numArcs_ = 0;
  Arc loop_;
  bool currentLoop_ = false;
  bool exactMatch_ = false;
  int32_t firstProbe_ = kFirstProbe;
};

}  // namespace fst
