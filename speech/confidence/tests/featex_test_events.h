// Hand-made meta-data events and a way to run a configured feature over
// them, for the confidence feature tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/confidence/directedness_frame_feature_event.h"
#include "ravix/confidence/token_featex.h"
#include "ravix/confidence/token_static_data.h"
#include "ravix/decoder/lattice_decoder_events.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace featex_test {

using Event = std::shared_ptr<const MetaDataElement>;
using Events = std::vector<Event>;

// Describes one confusion-network arc with defaults, so a test sets only the fields its feature
// reads. The default token id 7 is the one for which staticData() has a rate and a phoneme count.
struct ArcSpec {
  uint64_t start = 0;
  uint64_t end = 12;
  int32_t tokenId = 7;
  std::string text = "yes";
  double posterior = 0.8;
  std::vector<ConfusionNetworkArcEvent::Ptr> preceding{};
  uint64_t arcsCount = 3;
  float rescoringCost = 1.5f;  // cost1
  float decoderCost = 2.5f;    // cost2
  int32_t subwords = 2;
};

// The constructor takes a long run of numbers, and this is the one place that maps the named
// fields to their positions. Arguments without a field are fixed at 0.
inline ConfusionNetworkArcEvent::Ptr arc(const ArcSpec& s) {
  return std::make_shared<ConfusionNetworkArcEvent>(s.start, s.end, 0, 0, 0, s.tokenId, s.text, s.posterior,
                                                    s.preceding, s.arcsCount, s.rescoringCost, s.decoderCost,
                                                    s.subwords, 0);
}

// An utterance's chain of tokens, each arc preceded by the one before.
inline std::vector<ConfusionNetworkArcEvent::Ptr> chain(
    const std::vector<std::pair<std::string, double>>& tokens) {
  std::vector<ConfusionNetworkArcEvent::Ptr> arcs;
  for (const auto& token : tokens) {
    ArcSpec spec;
    spec.text = token.first;
    spec.posterior = token.second;
    // The first arc keeps an empty list, which marks the start of the utterance. Each later arc
    // names only its direct predecessor, so a feature that needs the whole history has to follow
    // the links back. Apart from text and posterior the arcs share the ArcSpec defaults, including
    // token id and times.
    if (!arcs.empty()) spec.preceding = {arcs.back()};
    arcs.push_back(arc(spec));
  }
  return arcs;
}

// The counters are filled in after construction, so the object stays non-const until it is
// returned as an Event. Note the order: links, pruned, considered.
inline Event emitting(int32_t subunit, int64_t links, int64_t pruned, int64_t considered) {
  auto e = std::make_shared<PerFrameProcessEmittingData>(0, subunit);
  e->linksAdded = links;
  e->nodesPruned = pruned;
  e->nodesConsidered = considered;
  return e;
}

inline Event entropy(int32_t subunit, float value) {
  return std::make_shared<PerFrameCostEntropy>(0, subunit, value, 0);
}

// Only the one-best cost is set; the other costs and counts are 0.
inline Event endpointing(int32_t subunit, double oneBestCost) {
  return std::make_shared<PerFrameEndPointingData>(0, subunit, 0, 0, 0, 0, 0, 0, oneBestCost, 0);
}

inline Event energy(std::vector<float> perChannel) { return std::make_shared<PerFrameEnergy>(0, std::move(perChannel)); }

// One value fills all three confidence arguments, so a test built on this event cannot tell which
// of them a feature reads.
inline Event tokenConfidence(double c) { return std::make_shared<TokenConfidenceEvent>(0, 1, 0, 0, 0, c, c, c); }

// Take care with the order: the event's constructor wants energies, pruned, considered and links,
// while this helper takes energies, links, considered and pruned. All are vectors of double, so
// the compiler would not notice a swap. The word count becomes a list of that many 1.0 entries.
inline Event uttSummary(std::vector<double> energies, std::vector<double> links, std::vector<double> considered,
                        std::vector<double> pruned, size_t words, uint64_t depth, double posterior) {
  return std::make_shared<UttConfidenceMetaDataEvent>(10, 50, 0, 0, std::move(energies), std::vector<double>{},
                                                      std::move(pruned), std::move(considered), std::move(links),
                                                      std::vector<double>{}, std::vector<double>(words, 1.0),
                                                      depth, posterior);
}

inline Event decoderScore(int32_t subunit, float graph, float acoustic) {
  return std::make_shared<UtteranceDecoderScoreEvent>(0, 1, 0, 0, subunit, graph, acoustic, true);
}

// Kaldi indexes with its own signed type, hence the casts. An empty list gives a vector of length
// 0, and a length that differs from the configured dimension is how tests provoke the size error.
inline boost::shared_ptr<kaldi::Vector<float>> vectorOf(std::vector<float> values) {
  auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<kaldi::MatrixIndexT>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) (*v)(static_cast<kaldi::MatrixIndexT>(i)) = values[i];
  return v;
}

inline Event directednessFrame(double posterior, int32_t subwords, int32_t depth, int64_t frames,
                               boost::shared_ptr<kaldi::Vector<float>> embedding = nullptr) {
  return std::make_shared<DirectednessFrameFeatureEvent>(0, posterior, subwords, depth, frames, std::move(embedding));
}

inline Event acousticEmbedding(boost::shared_ptr<kaldi::Vector<float>> embedding) {
  return std::make_shared<AcousticEmbeddingMetaDataEvent>(0, 0, 0, 1, std::move(embedding));
}

// Words 7 ("yes": rate 0.25, 3 phonemes), 8 (rate 0, 0 phonemes), 9
// (only a frequency); 5 is unknown.
inline std::shared_ptr<const TokenStaticData> staticData() {
  // Token 8 has entries whose value is zero, while 5 has no entry at all. A feature test can
  // therefore tell "known to be zero" from "not known".
  return std::make_shared<TokenStaticData>(std::map<int64_t, double>{{7, 0.25}, {8, 0.0}},
                                           std::map<int64_t, double>{{7, 0.75}}, std::map<int64_t, int64_t>{{9, 4}},
                                           std::map<int64_t, int16_t>{{7, 3}, {8, 0}});
}

// Events are offered in list order, which matters to features that keep the latest value or
// accumulate. Extraction comes once, after the last event, into an empty vector, so the size of
// the result is the number of values the extractor appended.
inline std::vector<double> valuesOf(ConfidenceFeatureExtractor& extractor, const Events& events) {
  for (const auto& e : events) e->accept(extractor);
  std::vector<double> features;
  extractor.extractFeatures(features);
  return features;
}

// Events of every kind the features read, as an earlier unit's.
inline Events anotherUnit() {
  // These values differ from the ArcSpec defaults, so state that leaked into a later extractor
  // would be likely to change its result.
  ArcSpec other;
  other.tokenId = 9;
  other.text = "maybe";
  other.posterior = 0.1;
  other.start = 3;
  other.end = 5;
  other.preceding = chain({{"a", 0.2}, {"b", 0.3}});
  // Per-frame counters, entropy and decoder scores come for subunits 0 and 1, so that extractors
  // bound to either one pick something up.
  return {arc(other), arc(ArcSpec{}), emitting(0, 9, 9, 9), emitting(1, 8, 8, 8), entropy(0, 7), entropy(1, 6),
          endpointing(0, 5), energy({2, 4}), tokenConfidence(0.3), uttSummary({1}, {2}, {3}, {4}, 2, 3, 0.1),
          decoderScore(0, 4, 5), decoderScore(1, 6, 7), directednessFrame(0.9, 3, 2, 10, vectorOf({9, 9, 9, 9})),
          acousticEmbedding(vectorOf({8, 8, 8, 8})),
          std::make_shared<NbestHypothesisGenerationEvent>(0, 1, 0, 0, 0, 0.2, std::vector<uint64_t>{}),
          std::make_shared<HypothesisConfidenceEvent>(0, 1, 0, 0, 0, 0.1, 0.1, 0.1, 0.1)};
}

// A one-feature section built, its extractor fed the events, its values.
// An extractor made after another unit's was fed, extracted (or failed)
// and dropped, in the storage that one gave back, must give the same
// values: nothing of the earlier unit survives into a new extractor.
inline std::vector<double> run(const std::string& featureJson, const Events& events,
                               std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext()) {
  const auto section = Json::parse("{\"featex\": [" + featureJson + "]}");
  ConfidenceFeatexFactoryBuilder builder(std::move(context), staticData());
  const auto factory = builder.build(section);
  // The extractor is a temporary that dies at the end of this statement, which returns its storage
  // before the next create(). If the events under test make it throw, the exception leaves run(),
  // so callers can check its text.
  const std::vector<double> features = valuesOf(*factory->create(), events);
  // The foreign events may not fit the feature, for instance four embedding values where another
  // dimension is configured. Such a failure is part of the scenario and is ignored; only the next
  // extractor's values count.
  try {
    valuesOf(*factory->create(), anotherUnit());
  } catch (const std::exception&) {
  }
  // The comparison is exact, and the events are the same, so any difference comes from left-over
  // state. A feature that yields NaN would fail here, since NaN never equals itself.
  EXPECT_EQ(valuesOf(*factory->create(), events), features) << featureJson << " after another unit";
  return features;
}

// A one-value feature, the events offered and the value expected.
struct FeatureCase {
  // Printed when a check fails, to show which row of the table it was.
  const char* label;
  std::string feature;
  Events events;
  double expected;
};

inline void expectValues(const std::vector<FeatureCase>& cases) {
  for (const FeatureCase& c : cases) {
    const auto values = run(c.feature, c.events);
    // The assertion returns from this function at the first row with a wrong number of values, so
    // the later rows are not run. It also guards values[0] against an empty result.
    ASSERT_EQ(values.size(), 1u) << c.label;
    EXPECT_DOUBLE_EQ(values[0], c.expected) << c.label;
  }
}

}  // namespace featex_test
}  // namespace ravix
