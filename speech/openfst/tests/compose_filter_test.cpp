// The threshold compose filter: with default options it composes exactly as
// the stock sequence filter, including through a rho matcher.
#include "fst/adapt/openfst.h"
#include <gtest/gtest.h>

#include "fst/adapt/threshold_compose_filter.h"

namespace {

using Arc = fst::StdArc;
// Both sides share one matcher type; the acceptor's side has no rho label,
// which makes it a plain sorted matcher.
using Rho = fst::RhoMatcher<fst::SortedMatcher<fst::StdFst>>;
constexpr int kRho = 9;

fst::StdVectorFst acceptor(const std::vector<int>& labels, float weight) {
  fst::StdVectorFst fst;
  fst.SetStart(fst.AddState());
  for (int label : labels) {
    const int next = fst.AddState();
    fst.AddArc(next - 1, Arc(label, label, weight, next));
  }
  fst.SetFinal(fst.NumStates() - 1, Arc::Weight::One());
  return fst;
}

// One final state with a rho self-loop; word 2 costs 4; word 3 leads to a
// dead end, so hypotheses holding it are rejected.
fst::StdVectorFst filter() {
  fst::StdVectorFst fst;
  fst.SetStart(fst.AddState());
  fst.SetFinal(0, Arc::Weight::One());
  const int dead = fst.AddState();
  fst.AddArc(0, Arc(kRho, kRho, 0.0f, 0));
  fst.AddArc(0, Arc(2, 2, 4.0f, 0));
  fst.AddArc(0, Arc(3, 3, 0.0f, dead));
  fst::ArcSort(&fst, fst::ILabelCompare<Arc>());
  return fst;
}

template <class Filter>
fst::StdVectorFst compose(const fst::StdFst& a, const fst::StdFst& b, Filter* custom = nullptr) {
  fst::ComposeFstOptions<Arc, Rho, Filter> options;
  if (custom) {
    options.filter = custom;
  } else {
    options.matcher1 = new Rho(a, fst::MATCH_OUTPUT, fst::kNoLabel);
    options.matcher2 = new Rho(b, fst::MATCH_INPUT, kRho);
  }
  fst::StdVectorFst out(fst::ComposeFst<Arc>(a, b, options));
  fst::Connect(&out);
  return out;
}

TEST(ThresholdComposeFilter, DefaultOptionsGiveTheStockResult) {
  using Threshold = fst::ThresholdComposeFilter<Rho>;
  using Sequence = fst::SequenceComposeFilter<Rho>;
  const fst::StdVectorFst g = filter();
  for (const auto& labels : std::vector<std::vector<int>>{{}, {1}, {1, 2, 1}, {3}, {1, 3, 4}}) {
    const fst::StdVectorFst a = acceptor(labels, 0.5f);
    const fst::StdVectorFst stock = compose<Sequence>(a, g);
    const fst::StdVectorFst ours = compose<Threshold>(a, g);
    EXPECT_TRUE(fst::Equal(stock, ours)) << labels.size();
    const bool rejected = std::find(labels.begin(), labels.end(), 3) != labels.end();
    EXPECT_EQ(ours.NumStates() == 0, rejected);
  }
}

TEST(ThresholdComposeFilter, ArcsWorseThanTheThresholdAreDropped) {
  using Threshold = fst::ThresholdComposeFilter<Rho>;
  const fst::StdVectorFst g = filter();
  const fst::StdVectorFst a = acceptor({1, 2}, 0.5f);
  auto* strict = new Threshold(a, g, new Rho(a, fst::MATCH_OUTPUT, fst::kNoLabel), new Rho(g, fst::MATCH_INPUT, kRho), 1.0f);
  EXPECT_EQ(compose<Threshold>(a, g, strict).NumStates(), 0);
  auto* loose = new Threshold(a, g, new Rho(a, fst::MATCH_OUTPUT, fst::kNoLabel), new Rho(g, fst::MATCH_INPUT, kRho), 5.0f);
  EXPECT_EQ(compose<Threshold>(a, g, loose).NumStates(), 3);
}

}  // namespace
