// The utterance-level and directedness features from hand-made event
// sequences, and the acoustic embeddings' dimensions.
#include <gtest/gtest.h>

#include <cmath>

#include "featex_test_events.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using namespace featex_test;

// Rows have the same form as in the token tests. Inputs are chosen so that the statistics differ
// from each other, which makes a wrong default or a wrong field visible.
std::vector<FeatureCase> utteranceCases() {
  // The lists are energies, links added, nodes considered and nodes pruned per sub-unit or channel
  // entry, followed by word count, n-best depth and posterior. Thus the energy mean is 2, the
  // links sum to 12, the least considered is 10 and the last pruned is 1.
  const auto summary = uttSummary({1, 3}, {4, 8}, {10, 20}, {5, 1}, 3, 4, 0.6);
  // Its energies average 5. Pooling both summaries would give 3.5, so the row tells replacement
  // from accumulation.
  const auto later = uttSummary({5, 5}, {0, 0}, {0, 0}, {0, 0}, 1, 1, 0.2);
  ArcSpec a;
  a.decoderCost = 3;
  a.rescoringCost = 1;
  a.subwords = 1;
  ArcSpec b;
  b.decoderCost = 1;
  b.rescoringCost = 2;
  b.subwords = 4;
  ArcSpec c;
  c.decoderCost = 2;
  c.rescoringCost = 6;
  c.subwords = 1;
  // Decoder costs 3, 1, 2 have their minimum in the middle, so neither the first nor the last arc
  // gives it. Rescoring costs 1, 2, 6 have a mean of 3 but a median of 2, and the subwords add up
  // to 1 + 4 + 1 = 6.
  const Events arcs{arc(a), arc(b), arc(c)};
  // The arguments are sub-unit, graph cost and acoustic cost. Sub-unit 1 has the single graph cost
  // 12; sub-unit 0 appears twice, so its acoustic cost is the later 23, not 21.
  const Events scores{decoderScore(0, 11, 21), decoderScore(1, 12, 22), decoderScore(0, 13, 23)};
  // Without events most rows give the transform of 0, which is 0 for LOG1P but infinity for RECIP.
  // The utterance posterior and the hypothesis confidence ignore the configured transform and stay
  // at 0.6 and 0.9.
  return {
      {"energy mean", R"({"name": "UttEnergy"})", {summary}, 2},
      {"energy, a later summary replaces", R"({"name": "UttEnergy"})", {summary, later}, 5},
      {"arcs explored are links added, sum", R"({"name": "UttArcsExplored", "config": {"stat_type": "SUM"}})",
       {summary}, 12},
      {"nodes explored are nodes considered, log1p",
       R"({"name": "UttNodesExplored", "config": {"transform": "LOG1P", "stat_type": "MIN"}})", {summary},
       std::log1p(10)},
      {"nodes pruned, last", R"({"name": "UttNodesPruned", "config": {"stat_type": "LAST"}})", {summary}, 1},
      {"no summary: transform of 0", R"({"name": "UttNodesPruned", "config": {"transform": "LOG1P"}})", {}, 0},
      {"frame count", R"({"name": "UttFrameCount", "config": {"transform": "RECIP"}})", {summary}, 1.0 / 40},
      {"posterior stays raw", R"({"name": "UttPosterior", "config": {"transform": "LOG1P"}})", {summary}, 0.6},
      {"word count", R"({"name": "UttWordCount"})", {summary}, 3},
      {"n-best depth", R"({"name": "UttNbestMaxDepth"})", {summary}, 4},
      {"decoder cost min", R"({"name": "UttDecoderCost", "config": {"stat_type": "MIN"}})", arcs, 1},
      {"rescoring cost mean", R"({"name": "UttRescoringCost"})", arcs, 3},
      {"subword count sum", R"({"name": "UttSubwordCount", "config": {"stat_type": "SUM"}})", arcs, 6},
      {"no arcs: 0 (no throwing)", R"({"name": "UttDecoderCost"})", {}, 0},
      {"graph cost of sub-unit 1", R"({"name": "UttGraphCost", "config": {"subunit_index": 1}})", scores, 12},
      {"acoustic cost of sub-unit 0, the last wins", R"({"name": "UttAcousticCost"})", scores, 23},
      {"no event of the sub-unit: transform of 0",
       R"({"name": "UttGraphCost", "config": {"subunit_index": 2, "transform": "RECIP"}})", scores, INFINITY},
      {"token confidences mean", R"({"name": "TokenConfidenceStats"})", {tokenConfidence(0.5), tokenConfidence(1)},
       0.75},
      {"token confidences product",
       R"({"name": "TokenConfidenceStats", "config": {"stat_type": "product"}})",
       {tokenConfidence(0.5), tokenConfidence(0.5)}, 0.25},
      {"hypothesis posterior",
       R"({"name": "HypothesisPosterior"})",
       {std::make_shared<NbestHypothesisGenerationEvent>(0, 1, 0, 0, 0, 0.4, std::vector<uint64_t>{})}, 0.4},
      {"hypothesis confidence, raw",
       R"({"name": "HypothesisConfidence", "config": {"transform": "RECIP"}})",
       {std::make_shared<HypothesisConfidenceEvent>(0, 1, 0, 0, 0, 0.9, 0.1, 0.2, 0.3)}, 0.9},
      {"trellis one-best posterior", R"({"name": "TrellisOnebestPosterior"})",
       {directednessFrame(0.3, 2, 5, 40), directednessFrame(0.7, 2, 5, 41)}, 0.7},
      {"one-best subword count", R"({"name": "OnebestSubwordCount", "config": {"transform": "LOG1P"}})",
       {directednessFrame(0.3, 2, 5, 40)}, std::log1p(2)},
      {"trellis n-best depth", R"({"name": "TrellisNbestDepth"})", {directednessFrame(0.3, 2, 5, 40)}, 5},
      {"decoded frames", R"({"name": "DecodeFrameCount", "config": {"transform": "RECIP"}})",
       {directednessFrame(0.3, 2, 5, 40)}, 1.0 / 40},
  };
}

TEST(UtteranceFeatures, ValuesFromEvents) {
  test_support::ScopedLogSink log;
  expectValues(utteranceCases());
}

// Token confidence statistics are the exception to the zero fallback: without a single event they
// throw.
TEST(UtteranceFeatures, NamesAndTheTokenConfidencesWithoutData) {
  test_support::ScopedLogSink log;
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([] { run(R"({"name": "TokenConfidenceStats"})", {}); }),
            "No data for ASR confidence feature extractor TokenConfidenceStats_0");
  // The missing data is logged as well as thrown, with the same text.
  EXPECT_TRUE(log.sink->has("No data for ASR confidence feature extractor TokenConfidenceStats_0"));
  ConfidenceFeatexFactoryBuilder builder(makeDefaultRecognitionContext(), nullptr);
  const auto aggregate = builder.build(Json::parse(R"({"featex": [{"name": "UttDecoderCost"},
      {"name": "UttGraphCost", "config": {"subunit_index": 2}}, {"name": "UttEnergy"},
      {"name": "DecodeFrameCount"}]})"))->create();
  std::vector<std::string> names;
  // As in the token tests, the cast depends on the builder's factory creating an aggregate.
  for (const auto& c : static_cast<ConfidenceFeatexAggregate&>(*aggregate).getComponents()) names.push_back(c->name());
  // Features that collect values or filter by sub-unit carry a number, while those read from the
  // summary or a directedness frame do not.
  EXPECT_EQ(names, (std::vector<std::string>{"UttDecoderCost_0", "UttGraphCost_2", "UttEnergy", "DecodeFrameCount"}));
}

// A summary that arrives with empty lists is different from no summary at all: the default mean
// has nothing to work on and throws, where a missing summary would give 0.
TEST(UtteranceFeatures, SummaryStatisticErrorsSurfaceFromVisit) {
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                [] { run(R"({"name": "UttEnergy"})", {uttSummary({}, {}, {}, {}, 0, 0, 0)}); }),
            "Cannot calculate mean statistic. No data.");
}

// The configured dimension fixes how many values are appended, so an embedding of another length
// is refused instead of shifting the features that follow.
TEST(AcousticEmbeddingFeatures, DimensionsAndEvents) {
  const std::string four = R"({"name": "DeviceDirectedAcousticEmbedding", "config": {"dimension": 4}})";
  const std::string frame3 = R"({"name": "FrameAcousticEmbedding", "config": {"dimension": 3}})";
  {
    // The block ends this sink before the one further down is set up.
    test_support::ScopedLogSink log;
    // Without an event the vector is filled with zeros to the configured dimension, keeping the
    // positions of later features.
    EXPECT_EQ(run(four, {}), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(log.sink->lines().at(0).first, 3);
    EXPECT_TRUE(log.sink->has("Acoustic embedding feature extractor never received a metadata event."));
    // With no dimension configured it is 0, so nothing is appended.
    EXPECT_TRUE(run(R"({"name": "FrameAcousticEmbedding"})", {}).empty());
  }
  // These floats are exactly representable, so comparing them with doubles for equality holds.
  EXPECT_EQ(run(four, {acousticEmbedding(vectorOf({1, 2, 3.5f, 4}))}), (std::vector<double>{1, 2, 3.5, 4}));
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                [&] { run(four, {acousticEmbedding(vectorOf({1, 2, 3}))}); }),
            "Specified feature dimension of 4 does not match actual vector dimension of 3.");
  // The default dimension of 0 is checked like any other, so even a one-element embedding does not
  // fit.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                [] { run(R"({"name": "FrameAcousticEmbedding"})", {acousticEmbedding(vectorOf({1}))}); }),
            "Specified feature dimension of 0 does not match actual vector dimension of 1.");
  // The device-directed feature accepts one embedding per utterance. A second is an error even
  // when its values are identical.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] {
              run(four, {acousticEmbedding(vectorOf({1, 2, 3, 4})), acousticEmbedding(vectorOf({1, 2, 3, 4}))});
            }),
            "Acoustic embedding event should only appear once per utterance, and therefore should be null when "
            "visit method is called.");
  // An event with a null vector is an error here, not a missing embedding.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { run(four, {acousticEmbedding(nullptr)}); }),
            "Data vector pointer should not be null after retrieving from element.");
  // Directedness frames replace the embedding, a null one included.
  EXPECT_EQ(run(frame3, {directednessFrame(0, 0, 0, 0, vectorOf({1, 1, 1})),
                         directednessFrame(0, 0, 0, 0, vectorOf({7, 8, 9}))}),
            (std::vector<double>{7, 8, 9}));
  test_support::ScopedLogSink log;
  // The null vector of the last frame also wipes out the earlier ones, so the result is zeros and
  // not {1, 1, 1}.
  EXPECT_EQ(run(frame3, {directednessFrame(0, 0, 0, 0, vectorOf({1, 1, 1})), directednessFrame(0, 0, 0, 0)}),
            (std::vector<double>{0, 0, 0}));
}

}  // namespace
}  // namespace ravix
