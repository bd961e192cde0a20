// The graph-search factory's configuration steps: beam adjusters from
// "beam_adjuster.strategy" objects with their error texts, and the phrase
// of a contextual endpointing FST.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fst/vector-fst.h>
#include <sstream>
#include <string>
#include <vector>

#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/system/json_files.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

struct LogScope {
  LogScope() : sink(boost::make_shared<test_support::RecordingLogger>()) { util::registerLogger(sink, ""); }
  // Runs even when an ASSERT leaves the test early, so a later test does not log into this sink.
  ~LogScope() { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<test_support::RecordingLogger> sink;
};

boost::shared_ptr<const Json> json(const std::string& text) {
  std::istringstream in(text);
  return readJson(in);
}

// Builds under the name of subunit 0, which is why the expected texts below contain
// "beam_adjuster_subunit0".
std::string adjusterError(const std::string& text) {
  return ThrownText<std::invalid_argument>([&] { makeBeamAdjuster(beamAdjusterName(0), json(text)); });
}

TEST(KaldiFactoryBeamAdjuster, NameCarriesTheSubunit) {
  EXPECT_EQ(beamAdjusterName(0), "beam_adjuster_subunit0");
  EXPECT_EQ(beamAdjusterName(2), "beam_adjuster_subunit2");
}

TEST(KaldiFactoryBeamAdjuster, BuiltKinds) {
  // A null strategy is not an error: it gives the same kind of adjuster as the explicit "trivial"
  // type.
  const auto none = makeBeamAdjuster("beam_adjuster_subunit2", nullptr);
  ASSERT_TRUE(boost::dynamic_pointer_cast<TrivialBeamAdjuster>(none));
  EXPECT_EQ(none->name(), "beam_adjuster_subunit2");
  EXPECT_TRUE(boost::dynamic_pointer_cast<TrivialBeamAdjuster>(
      makeBeamAdjuster("a", json(R"({"type": "trivial"})"))));

  LogScope log;
  const auto decay = boost::dynamic_pointer_cast<DecayBeamAdjuster>(
      makeBeamAdjuster("beam_adjuster_subunit1", json(R"({"type": "decay", "decay_factor": 0.5, "best_path_delta": 2})")));
  ASSERT_TRUE(decay);
  EXPECT_EQ(decay->beamFactor(), 1.0f);
  EXPECT_EQ(decay->adjustBeam(10.0f), 10.0f);
  // Its threshold is the best-path delta: a path 3 worse decays the beam.
  decay->update(0.0f, 1.5f, 1);
  EXPECT_EQ(decay->beamFactor(), 1.0f);
  // The gap between the two costs is what counts: 1.5 stays under the delta of 2 and leaves the
  // factor at 1, while 3 exceeds it and multiplies the factor by 0.5.
  decay->update(0.0f, 3.0f, 2);
  EXPECT_EQ(decay->beamFactor(), 0.5f);
  const auto texts = log.sink->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Beam adjuster beam_adjuster_subunit1 is DecayBeamAdjuster(0.5,2)"),
            texts.end());
}

TEST(KaldiFactoryBeamAdjuster, ErrorTexts) {
  const std::string missingDelta = adjusterError(R"({"type": "decay", "decay_factor": 0.9})");
  EXPECT_TRUE(Contains(missingDelta, "\"beam_adjuster_subunit0\"[-1].\"best_path_delta\" Unset")) << missingDelta;
  EXPECT_FALSE(Contains(missingDelta, "decay_factor")) << missingDelta;

  // Missing keys are gathered into one message rather than reported one at a time; the check above
  // shows that a key which is present is not named.
  const std::string both = adjusterError(R"({"type": "decay"})");
  EXPECT_TRUE(Contains(both, "\"decay_factor\" Unset")) << both;
  EXPECT_TRUE(Contains(both, "\"best_path_delta\" Unset")) << both;

  EXPECT_TRUE(Contains(adjusterError(R"({"type": "linear"})"), "\"type\" Invalid value: linear"));
  EXPECT_TRUE(Contains(adjusterError(R"({"decay_factor": 0.9})"), "\"beam_adjuster_subunit0\"[-1].\"type\" Unset"));
  EXPECT_TRUE(Contains(adjusterError(R"({"type": "decay", "decay_factor": "x", "best_path_delta": 1})"),
                       "\"decay_factor\" Invalid value"));
  EXPECT_TRUE(Contains(adjusterError(R"(["decay"])"), "Invalid value"));
  // Here the whole text is compared: the JSON is well formed, so the complaint is about the
  // value's range and comes without the key prefix.
  EXPECT_EQ(adjusterError(R"({"type": "decay", "decay_factor": -0.1, "best_path_delta": 1})"),
            "DecayBeamAdjuster decay factor -0.1 is negative");
}

// States 0..n-1 in a chain; each arc (ilabel, olabel, next).
fst::StdVectorFst chain(int states, const std::vector<std::vector<int>>& arcsOfState) {
  // Requires at least one state, since state 0 becomes the start and the last one final; states
  // beyond arcsOfState get no arcs.
  fst::StdVectorFst out;
  for (int i = 0; i < states; ++i) out.AddState();
  out.SetStart(0);
  for (int i = 0; i < static_cast<int>(arcsOfState.size()); ++i) {
    // The list is flat, so three numbers make an arc, and an incomplete group at the end is
    // skipped: {1, 0, 2, 1, 7, 1} gives two arcs.
    for (size_t a = 0; a + 2 < arcsOfState[i].size(); a += 3) {
      out.AddArc(i, fst::StdArc(arcsOfState[i][a], arcsOfState[i][a + 1], 0.0f, arcsOfState[i][a + 2]));
    }
  }
  out.SetFinal(states - 1, 0.0f);
  return out;
}

TEST(KaldiFactoryEndpointingPhrase, FirstWordArcOfEachState) {
  LogScope log;
  // State 0: an epsilon-output arc first, then word 7 to state 1, then 9.
  const auto fst = chain(3, {{1, 0, 2, 1, 7, 1, 1, 9, 2}, {1, 8, 2}});
  // The first arc of state 0 has output 0 and is passed over, the second gives 7 and leads to
  // state 1, whose arc gives 8 and leads to state 2, where no arcs are left. The 9 is not taken,
  // because the walk follows one arc per state.
  EXPECT_EQ(contextualEndpointingPhrase(fst), (std::vector<int32_t>{7, 8}));
  const auto texts = log.sink->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Contextual endpointing phrase is 7 8 ."), texts.end());
}

TEST(KaldiFactoryEndpointingPhrase, EmptyPhrasesAreNotLogged) {
  LogScope log;
  EXPECT_TRUE(contextualEndpointingPhrase(chain(2, {{1, 0, 1, 2, 0, 1}})).empty());
  fst::StdVectorFst noStart;
  // Without SetStart the FST reports no start state, so the walk has nowhere to begin and the
  // phrase has to come out empty.
  noStart.AddState();
  EXPECT_TRUE(contextualEndpointingPhrase(noStart).empty());
  for (const auto& text : log.sink->texts()) EXPECT_FALSE(Contains(text, "Contextual endpointing phrase")) << text;
}

// A cycle of word arcs ends the phrase at the state reached again.
TEST(KaldiFactoryEndpointingPhrase, WordCycleStopsAtAVisitedState) {
  const auto loop = chain(2, {{1, 5, 1}, {1, 6, 0}});
  // From state 0 the walk takes 5 to state 1 and 6 back to state 0, which it has seen; the word on
  // the closing arc still counts. In the self-loop below, 4 appears once for the same reason.
  EXPECT_EQ(contextualEndpointingPhrase(loop), (std::vector<int32_t>{5, 6}));
  const auto selfLoop = chain(1, {{1, 4, 0}});
  EXPECT_EQ(contextualEndpointingPhrase(selfLoop), (std::vector<int32_t>{4}));
}

}  // namespace
}  // namespace ravix
