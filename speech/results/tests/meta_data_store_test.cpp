// The recognition's meta-data store: what each kind of event is filed
// under, what the hypothesis, arc, embedding and frame queries return and
// in which order, replacement, the dropped kinds and clearing.
#include "ravix/results/meta_data_store.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/confidence/directedness_frame_feature_event.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using Event = MetaDataStore::Event;

Event arcEvent(uint64_t utterance, uint64_t arc, uint64_t start, uint64_t end, int32_t tokenId = 7) {
  return boost::make_shared<ConfusionNetworkArcEvent>(start, end, utterance, 0, arc, tokenId, "word", 0.5,
                                                      std::vector<ConfusionNetworkArcEvent::Ptr>{}, 1, 0.0f,
                                                      0.0f, 1, 0);
}

Event generation(uint64_t utterance, uint64_t result, int32_t nbest, uint64_t start, uint64_t end,
                 std::vector<uint64_t> arcs) {
  return boost::make_shared<NbestHypothesisGenerationEvent>(start, end, utterance, result, nbest, 0.25,
                                                            std::move(arcs));
}

Event tokenConfidence(uint64_t utterance, uint64_t arc) {
  return boost::make_shared<TokenConfidenceEvent>(0, 1, utterance, 0, arc, 0.5, 0.0, 0.0);
}

Event hypothesisConfidence(uint64_t utterance, uint64_t result, int32_t nbest) {
  return boost::make_shared<HypothesisConfidenceEvent>(0, 1, utterance, result, nbest, 0.5, 0.0, 0.0, 0.0);
}

Event embedding(uint64_t utterance, uint64_t result) {
  return boost::make_shared<AcousticEmbeddingMetaDataEvent>(utterance, result, 0, 10,
                                                            boost::make_shared<kaldi::Vector<float>>(2));
}

Event span(uint64_t start, uint64_t end) { return boost::make_shared<ResultEndpointMetaDataEvent>(0, 0, start, end, 2); }

Event energy(uint64_t frame) { return boost::make_shared<PerFrameEnergy>(frame, std::vector<float>{1.0f}); }

Event emitting(uint64_t frame) { return boost::make_shared<PerFrameProcessEmittingData>(frame); }

MetaDataStore::Events pointers(const std::vector<Event>& events) {
  MetaDataStore::Events out;
  for (const Event& e : events) out.push_back(e.get());
  return out;
}

TEST(MetaDataStoreTest, HypothesisQueryGathersItsEventsInOrder) {
  MetaDataStore store;
  const Event gen = generation(1, 3, 2, 10, 20, {41, 40, 99});
  const Event before = span(0, 10), overlapping = span(19, 30), after = span(20, 25);
  const Event frame9 = energy(9), frame10 = energy(10), frame19a = emitting(19), frame19b = energy(19),
              frame20 = energy(20);
  const Event arc40 = arcEvent(1, 40, 12, 15), arc41 = arcEvent(1, 41, 10, 12), arcOther = arcEvent(2, 40, 0, 1);
  const Event conf40 = tokenConfidence(1, 40), conf41 = tokenConfidence(1, 41);
  const Event emb = embedding(1, 3), hyp = hypothesisConfidence(1, 3, 2);
  for (const Event& e : {hyp, emb, conf40, arc40, before, frame9, frame10, overlapping, frame19a, arcOther, after,
                         frame19b, frame20, conf41, arc41, gen, hypothesisConfidence(1, 3, 1)})
    store.add(e);

  EXPECT_EQ(store.hypothesisEvents(3, 2),
            pointers({gen, overlapping, frame10, frame19a, frame19b, conf41, conf40, arc41, arc40, emb, hyp}));
  EXPECT_EQ(store.hypothesisEvents(3, 1).size(), 1u) << "without a generation event only its confidence";
  EXPECT_TRUE(store.hypothesisEvents(4, 2).empty());
  EXPECT_EQ(store.arcEvents(1, 40), pointers({arc40, conf40})) << "frames [12, 15) hold none";
  EXPECT_EQ(store.arcEvents(1, 41), pointers({arc41, frame10, conf41}));
  EXPECT_EQ(store.arcEvents(2, 40), pointers({arcOther, before}));
  EXPECT_EQ(store.acousticEmbeddingEvents(3), pointers({emb}));
  EXPECT_TRUE(store.acousticEmbeddingEvents(2).empty());
}

TEST(MetaDataStoreTest, LatestEventOfAKeyReplacesTheEarlierAndDroppedKindsLeaveNoTrace) {
  MetaDataStore store;
  const Event first = arcEvent(0, 5, 0, 2), second = arcEvent(0, 5, 0, 2);
  store.add(first);
  store.add(second);
  EXPECT_EQ(store.arcEvents(0, 5), pointers({second}));

  store.add(boost::make_shared<TokenLatticeScoreEvent>(0, 2, 0, 0, 5, 1.0, 2.0));
  store.add(boost::make_shared<NbestHypothesisLatticeScoreEvent>(0, 2, 0, 0, 0, 1.0, 2.0));
  store.add(generation(0, 0, 0, 0, 2, {5}));
  EXPECT_EQ(store.hypothesisEvents(0, 0).size(), 2u) << "the generation and arc events only";

  EXPECT_EQ(test_support::ThrownText<std::domain_error>([&] { store.add(nullptr); }),
            "Cannot add null events to the meta-data store.");
  EXPECT_EQ(store.arcEvents(0, 5), pointers({second}));
}

// Any utterance and arc id is a key, the largest ones too; a query of
// one finds its events only, before and after a clear.
TEST(MetaDataStoreTest, ArcsOfEveryKeyAreFiledAndClearedApart) {
  constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
  const std::vector<std::pair<uint64_t, uint64_t>> keys{{kLargest, kLargest}, {kLargest, 0}, {0, kLargest}, {0, 0}};
  MetaDataStore store;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<Event>> filed;
    for (const auto& key : keys) {
      filed.push_back({arcEvent(key.first, key.second, 0, 0), tokenConfidence(key.first, key.second)});
      for (const Event& e : filed.back()) store.add(e);
    }
    for (size_t k = 0; k < keys.size(); ++k)
      EXPECT_EQ(store.arcEvents(keys[k].first, keys[k].second), pointers(filed[k])) << round << " " << k;
    store.clear(MetaDataStore::ClearMode::KEYED);
    for (const auto& key : keys) EXPECT_TRUE(store.arcEvents(key.first, key.second).empty()) << round;
  }
}

TEST(MetaDataStoreTest, AnEarlierUtterancesEventsOfTheSameResultIndexAreLeftOut) {
  MetaDataStore store;
  store.add(embedding(0, 0));
  store.add(hypothesisConfidence(0, 0, 0));
  const Event gen = generation(1, 0, 0, 0, 1, {});
  store.add(gen);
  EXPECT_EQ(store.hypothesisEvents(0, 0), pointers({gen}));
}

TEST(MetaDataStoreTest, DirectednessFrameFeaturesAreFiledByFrame) {
  MetaDataStore store;
  const Event frame = boost::make_shared<DirectednessFrameFeatureEvent>(12, 0.5, 3, 2, 12, nullptr);
  store.add(frame);
  EXPECT_EQ(store.directednessFrameFeatureEvents(12), pointers({frame}));
  EXPECT_TRUE(store.directednessFrameFeatureEvents(11).empty());
  // The verifier reads the same through its view of the store.
  const DirectednessFrameEventSource& verifiersView = store;
  EXPECT_EQ(verifiersView.directednessFrameFeatureEvents(12), pointers({frame}));
}

TEST(MetaDataStoreTest, ClearingEmptiesTheKeyedIndexesAndWithModeAllTheFramesAndSpans) {
  MetaDataStore store;
  const Event arc = arcEvent(0, 1, 0, 4), frame = energy(2), spanning = span(1, 3);
  for (const Event& e : {arc, frame, spanning, generation(0, 0, 0, 0, 4, {1})}) store.add(e);
  store.clear(MetaDataStore::ClearMode::KEYED);
  EXPECT_TRUE(store.arcEvents(0, 1).empty());
  EXPECT_TRUE(store.hypothesisEvents(0, 0).empty());
  const Event again = generation(0, 0, 0, 0, 4, {});
  store.add(again);
  EXPECT_EQ(store.hypothesisEvents(0, 0), pointers({again, spanning, frame}));
  store.clear(MetaDataStore::ClearMode::ALL);
  store.add(again);
  EXPECT_EQ(store.hypothesisEvents(0, 0), pointers({again}));
}

}  // namespace
}  // namespace ravix
