#include "ravix/decoder/decoder_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaldi/hmm/hmm-topology.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/ravix_frame_model.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::Lattice;
using kaldi::LatticeArc;
using kaldi::LatticeWeight;

std::string thrownText(const std::function<void()>& body) {
  return ravix::test_support::ThrownText<std::runtime_error>(body);
}

TEST(DecoderUtils, LogLikelihoodSummary) {
  EXPECT_EQ(ravix::formatLogLikelihood(LatticeWeight(2, 3), 5),
            "log-likelihood=-5 frames=5 loglik/frame=-1 viterbi-graph-score=2 viterbi-am-score=3");
  EXPECT_EQ(ravix::formatLogLikelihood(LatticeWeight(1.5f, 0.25f), 3),
            "log-likelihood=-1.75 frames=3 loglik/frame=-0.583333 viterbi-graph-score=1.5 viterbi-am-score=0.25");
  EXPECT_EQ(thrownText([] { ravix::formatLogLikelihood(LatticeWeight(1, 1), 0); }),
            "assertion \"numFrames > 0\" failed at decoder/decoder_utils:59");
}

// A lattice of transition ids (input) and words (output) along a chain of
// the given arcs from state 0; `final` states end it.
Lattice chain(const std::vector<std::pair<int, int>>& arcs, const std::vector<int>& finals) {
  Lattice lattice;
  for (size_t s = 0; s <= arcs.size(); ++s) lattice.AddState();
  lattice.SetStart(0);
  for (size_t k = 0; k < arcs.size(); ++k) {
    lattice.AddArc(k, LatticeArc(arcs[k].first, arcs[k].second, LatticeWeight(1, 1), k + 1));
  }
  for (const int s : finals) lattice.SetFinal(s, LatticeWeight::One());
  return lattice;
}

TEST(DecoderUtils, LinearLabelsSkipEpsilonsAndStopAtTheFinalState) {
  EXPECT_EQ(ravix::linearLabels(chain({{1, 5}, {2, 0}, {3, 0}, {4, 7}, {5, 0}}, {5})),
            (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(ravix::linearLabels(chain({{1, 5}}, {0, 1})), std::vector<int32_t>{});
}

TEST(DecoderUtils, LinearLabelsRefuseBranchesAndDeadEnds) {
  Lattice branched = chain({{1, 5}, {2, 6}}, {2});
  branched.AddArc(1, LatticeArc(3, 9, LatticeWeight(1, 1), 2));
  EXPECT_EQ(thrownText([&] { ravix::linearLabels(branched); }),
            "assertion \"iter.Done()\" failed at decoder/decoder_utils:39");
  const Lattice deadEnd = chain({{1, 5}, {2, 6}}, {});
  EXPECT_EQ(thrownText([&] { ravix::linearLabels(deadEnd); }),
            "assertion \"!iter.Done()\" failed at decoder/decoder_utils:33");
}

TEST(DecoderUtils, TransitionIdsMapToThePhonesOfTheirStates) {
  using State = kaldi::HmmTopology::HmmState;
  const kaldi::HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  const kaldi::HmmTopology topology({one}, {3, 7}, {0, 0});
  const kaldi::TransitionModel model(topology, {{3, 0, 1}, {7, 0, 0}});
  EXPECT_EQ(ravix::transitionIdsToPhones(model, {4, 1, 2, 3}), (std::vector<int32_t>{7, 3, 3, 7}));
}

TEST(DecoderUtils, AtMostOneArcAdvancesTheIteratorAtMostTwice) {
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  for (int s = 1; s < 4; ++s) {
    for (int k = 0; k < s; ++k) lattice.AddArc(s, CompactLatticeArc(k, k, CompactLatticeWeight::One(), 0));
  }
  const std::vector<std::pair<bool, size_t>> expected = {{true, 0}, {true, 1}, {false, 2}, {false, 2}};
  for (int s = 0; s < 4; ++s) {
    fst::ArcIterator<CompactLattice> arcs(lattice, s);
    EXPECT_EQ(ravix::hasAtMostOneArc(arcs), expected[s].first) << s;
    EXPECT_EQ(arcs.Position(), expected[s].second) << s;
  }
}

// Words with 4, 0 and 6 frames of 30 ms (10 ms shift, time reduction 3),
// timed from 100 ms and clamped to the end time.
TEST(DecoderUtils, HypothesisTimesFollowTheFramesBeforeEachWord) {
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  const std::vector<int> frames = {4, 0, 6};
  for (int k = 0; k < 3; ++k) {
    const std::vector<int32_t> alignment(frames[k], 1);
    lattice.AddArc(k, CompactLatticeArc(11 + k, 11 + k, CompactLatticeWeight(LatticeWeight(1, 2), alignment), k + 1));
  }
  lattice.AddArc(1, CompactLatticeArc(99, 99, CompactLatticeWeight::One(), 3));  // not on the first-arc path
  lattice.SetFinal(3, CompactLatticeWeight::One());
  const ravix::RavixFrameModel model(25000, 10000, 16000, 1, 3);
  struct Case {
    float start, end;
    std::vector<std::pair<float, float>> times;
  };
  const std::vector<Case> cases = {
      {100, 500, {{100, 220}, {220, 220}, {220, 500}}},
      {100, 200, {{100, 200}, {200, 200}, {200, 200}}},
      {0, 1000, {{0, 120}, {120, 120}, {120, 1000}}},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<std::vector<ravix::Hypothesis>> result;
    ravix::hypothesesFromLinearPath(result, lattice, c.start, c.end, model);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    const ravix::Hypothesis& h = result->front();
    EXPECT_EQ(h.posterior, 1.0f);
    EXPECT_EQ(h.confidence, 1.0f);
    EXPECT_EQ(h.index, 0u);
    ASSERT_EQ(h.tokens.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const ravix::ResultToken& w = h.tokens[i];
      EXPECT_EQ(w.arcId, i);
      EXPECT_EQ(w.tokenId, static_cast<int32_t>(11 + i));
      EXPECT_EQ(w.posterior, 1.0f);
      EXPECT_EQ(w.negLogPosterior, 0.0f);
      EXPECT_EQ(w.confidence, 1.0f);
      EXPECT_TRUE(w.phonemes.empty());
      EXPECT_EQ(std::make_pair(w.startFrame, w.endFrame), c.times[i]) << c.start << "-" << c.end << " word " << i;
    }
  }
}

TEST(DecoderUtils, HypothesesOfALatticeWithoutPathHaveNoWords) {
  CompactLattice lattice;
  lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(0, CompactLatticeWeight::One());
  const ravix::RavixFrameModel model(25000, 10000, 16000, 1, 1);
  boost::shared_ptr<std::vector<ravix::Hypothesis>> result;
  ravix::hypothesesFromLinearPath(result, lattice, 0, 100, model);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_TRUE(result->front().tokens.empty());
}

}  // namespace
