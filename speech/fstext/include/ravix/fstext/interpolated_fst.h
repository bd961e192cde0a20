// Interpolated grammars: several grammars sharing one topology, each arc
// and final weight holding one probability per component grammar. A caller
// picks interpolation weights and gets a lazy standard-arc FST whose costs
// are -ln of the weighted mixture. Two storage forms: OpenFST's sparse power
// arc over real weights, and our dense power arc (a vector of components
// plus a default for every component past its end).
#pragma once

#include <fst/arc-map.h>
#include <fst/arc.h>
#include <fst/float-weight.h>
#include <fst/fst.h>
#include <fst/sparse-power-weight.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace fst {

using RealArc = ArcTpl<RealWeight>;

// A vector of component values and the value of every component past it.
class RAVIX_API DensePowerWeight {
 public:
  using ReverseWeight = DensePowerWeight;

  DensePowerWeight() = default;
  DensePowerWeight(std::vector<float> values, float defaultValue)
      : values_(std::move(values)), default_(defaultValue) {}

  static const DensePowerWeight& Zero();
  static const DensePowerWeight& One();
  static const DensePowerWeight& NoWeight();
  static const std::string& Type();
  static constexpr uint64 Properties() { return kLeftSemiring | kRightSemiring | kCommutative; }

  const std::vector<float>& Values() const { return values_; }
  float DefaultValue() const { return default_; }
  // The value of component `k`.
  float Value(size_t k) const { return k < values_.size() ? values_[k] : default_; }

  bool Member() const;
  DensePowerWeight Quantize(float delta = kDelta) const;
  DensePowerWeight Reverse() const { return *this; }
  size_t Hash() const;

  std::istream& Read(std::istream& in);
  std::ostream& Write(std::ostream& out) const;

 private:
  std::vector<float> values_;
  float default_ = 0;
};

RAVIX_API bool operator==(const DensePowerWeight& a, const DensePowerWeight& b);
inline bool operator!=(const DensePowerWeight& a, const DensePowerWeight& b) { return !(a == b); }
RAVIX_API bool ApproxEqual(const DensePowerWeight& a, const DensePowerWeight& b, float delta = kDelta);
// Component-wise sum and product (the real semiring per component).
RAVIX_API DensePowerWeight Plus(const DensePowerWeight& a, const DensePowerWeight& b);
RAVIX_API DensePowerWeight Times(const DensePowerWeight& a, const DensePowerWeight& b);
RAVIX_API std::ostream& operator<<(std::ostream& out, const DensePowerWeight& weight);

template <class A>
struct DensePowerArc {
  using Arc = A;
  using Label = typename Arc::Label;
  using StateId = typename Arc::StateId;
  using Weight = DensePowerWeight;

  Label ilabel = 0;
  Label olabel = 0;
  Weight weight;
  StateId nextstate = kNoStateId;

  DensePowerArc() = default;
  DensePowerArc(Label i, Label o, Weight w, StateId next) : ilabel(i), olabel(o), weight(std::move(w)), nextstate(next) {}

  static const std::string& Type() {
    static const std::string* const type = new std::string(Arc::Type() + "_dense-n");
    return *type;
  }
};

using RealSparsePowerArc = SparsePowerArc<RealArc, uint32>;
using RealDensePowerArc = DensePowerArc<RealArc>;

class RAVIX_API InterpolatedArcToStdArcBase {
 public:
  virtual ~InterpolatedArcToStdArcBase();
  static constexpr MapFinalAction FinalAction() { return MAP_NO_SUPERFINAL; }
  static constexpr MapSymbolsAction InputSymbolsAction() { return MAP_COPY_SYMBOLS; }
  static constexpr MapSymbolsAction OutputSymbolsAction() { return MAP_COPY_SYMBOLS; }
  // The stored FST's properties pass unchanged.
  uint64 Properties(uint64 props) const { return props; }
};

// Sparse form: weight(i) / sum for every component index.
class RAVIX_API InterpolatedArcToStdArc : public InterpolatedArcToStdArcBase {
 public:
  using FromArc = RealSparsePowerArc;
  using ToArc = StdArc;
  explicit InterpolatedArcToStdArc(const std::vector<float>& weights);
  StdArc operator()(const RealSparsePowerArc& arc) const;

 private:
  std::vector<float> lambdas_;
};

// Dense form: (index, weight / sum) for the positive weights only.
class RAVIX_API DenseInterpolatedArcToStdArc : public InterpolatedArcToStdArcBase {
 public:
  using FromArc = RealDensePowerArc;
  using ToArc = StdArc;
  explicit DenseInterpolatedArcToStdArc(const std::vector<float>& weights);
  StdArc operator()(const RealDensePowerArc& arc) const;

 private:
  std::vector<std::pair<uint32_t, float>> lambdas_;
};

}  // namespace fst

namespace ravix {

class RAVIX_API InterpolatedFst {
 public:
  // "ravix-interpolated-g-fst" (sparse) or "ravix-dense-interpolated-g-fst"
  // (dense); `source` names the stream in messages.
  static std::shared_ptr<InterpolatedFst> read(const std::string& type, std::istream& in, const std::string& source);

  // A lazy standard-arc view under these interpolation weights, one per
  // component; meant for one thread at a time.
  virtual std::shared_ptr<const fst::StdFst> interpolate(const std::vector<float>& weights) const = 0;
  virtual void validate() const = 0;
  // Every output label of -3 and below on any arc.
  virtual void collectNegativeOutputLabels(std::set<int64_t>* labels) const = 0;
  virtual ~InterpolatedFst();
};

template <class Arc>
class InterpolatedFstTemplate : public InterpolatedFst {
 public:
  explicit InterpolatedFstTemplate(std::shared_ptr<const fst::Fst<Arc>> stored) : mFst(std::move(stored)) {}
  void validate() const override {
    RAVIX_ASSERT(mFst);
    RAVIX_ASSERT(mFst->Properties(fst::kILabelSorted, false));
  }
  void collectNegativeOutputLabels(std::set<int64_t>* labels) const override {
    constexpr int64_t kLargestNonterminal = -3;
    for (fst::StateIterator<fst::Fst<Arc>> s(*mFst); !s.Done(); s.Next()) {
      for (fst::ArcIterator<fst::Fst<Arc>> a(*mFst, s.Value()); !a.Done(); a.Next()) {
        const int64_t label = a.Value().olabel;
        if (label <= kLargestNonterminal) labels->insert(label);
      }
    }
  }
  const fst::Fst<Arc>& stored() const { return *mFst; }

 protected:
  std::shared_ptr<const fst::Fst<Arc>> mFst;
};

class RAVIX_API RealSparseInterpolatedFst : public InterpolatedFstTemplate<fst::RealSparsePowerArc> {
 public:
  using InterpolatedFstTemplate::InterpolatedFstTemplate;
  std::shared_ptr<const fst::StdFst> interpolate(const std::vector<float>& weights) const override;
};

class RAVIX_API RealDenseInterpolatedFst : public InterpolatedFstTemplate<fst::RealDensePowerArc> {
 public:
  using InterpolatedFstTemplate::InterpolatedFstTemplate;
  std::shared_ptr<const fst::StdFst> interpolate(const std::vector<float>& weights) const override;
};

}  // namespace ravix
