// The token-level features from hand-made event sequences: values, the
// sub-unit filter, the no-data rule, transforms, static data, letters,
// the posterior polynomial and the posterior of earlier tokens.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "featex_test_events.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using namespace featex_test;

// Expected where a reciprocal transform meets 0, or where frames are divided by a backoff count of
// 0.
const double kInf = std::numeric_limits<double>::infinity();

// Each row holds a label for failure output, the feature's JSON, the events to play in order and
// the expected value. An untouched ArcSpec supplies the baseline the rows rely on: text "yes",
// posterior 0.8, 12 frames, decoder cost 2.5, rescoring cost 1.5, 2 subwords and 3 alternatives.
// Changing those defaults changes the expected values here.
std::vector<FeatureCase> tokenCases() {
  ArcSpec first;
  ArcSpec second;
  // Differs from the default 0.8, so that the row with two arcs can tell the last posterior from
  // the first or from a mean.
  second.posterior = 0.3;
  second.start = 4;
  second.end = 9;
  // Negative on purpose: the id feature must hand the sign through instead of treating the id as
  // unsigned.
  second.tokenId = -2;
  ArcSpec unknown;
  // An id without static data, which sends the rate and phoneme rows to their backoff. With 12
  // frames and a configured 2.9, the backoff is cut to 2 and the result is 12 / 2 = 6.
  unknown.tokenId = 5;
  ArcSpec noPhonemes;
  // An id whose static values are present but 0. It separates a stored 0 from a missing entry: the
  // error rate stays 0 instead of backing off to 0.5, and the 12 frames are left undivided.
  noPhonemes.tokenId = 8;
  ArcSpec no;
  // Does not match the override for "yes", so its own length of 2 is used.
  no.text = "no";
  // Sub-unit 1 is selected, so the 100 links of sub-unit 0 have to be left out and the sum is 2 +
  // 3 = 5.
  const std::string links = R"({"name": "TokenLinksAdded", "config": {"subunit_index": 1, "stat_type": "sum"}})";
  // Where no stat_type is given the mean applies: links of 2 and 4 give 3 for TokenArcsExplored,
  // while the 7 and 9 in the other counts show that neither of those is read. The geometric mean
  // is sqrt(2 * 8) = 4, with the 1000 of sub-unit 1 filtered out. Transform and statistic names
  // appear in both upper and lower case because both spellings are accepted.
  return {
      {"posterior, last arc wins", R"({"name": "TokenPosterior"})", {arc(first), arc(second)}, 0.3},
      {"posterior ignores a transform", R"({"name": "TokenPosterior", "config": {"transform": "RECIP"}})",
       {arc(first)}, 0.8},
      {"frame count", R"({"name": "TokenFrameCount"})", {arc(first)}, 12},
      {"frame count recip", R"({"name": "TokenFrameCount", "config": {"transform": "recip"}})", {arc(first)},
       1.0 / 12},
      {"token id, sign kept", R"({"name": "TokenId"})", {arc(second)}, -2},
      {"decoder cost is cost2", R"({"name": "TokenDecoderCost"})", {arc(first)}, 2.5},
      {"rescoring cost is cost1, log1p", R"({"name": "TokenRescoringCost", "config": {"transform": "LOG1P"}})",
       {arc(first)}, std::log1p(1.5)},
      {"subword count", R"({"name": "TokenSubwordCount"})", {arc(first)}, 2},
      {"bin alternatives", R"({"name": "ConfusionNetworkChoices"})", {arc(first)}, 3},
      {"no arc: the single-event value is 0", R"({"name": "TokenDecoderCost"})", {}, 0},
      {"links added of sub-unit 1 only", links, {emitting(0, 100, 0, 0), emitting(1, 2, 0, 0), emitting(1, 3, 0, 0)},
       5},
      {"arcs explored reads links added",
       R"({"name": "TokenArcsExplored"})", {emitting(0, 2, 7, 9), emitting(0, 4, 7, 9)}, 3},
      {"nodes pruned, min", R"({"name": "TokenNodesPruned", "config": {"stat_type": "MIN"}})",
       {emitting(0, 0, 3, 0), emitting(0, 0, 1, 0), emitting(0, 0, 1, 0)}, 1},
      {"nodes explored, last", R"({"name": "TokenNodesExplored", "config": {"stat_type": "LAST"}})",
       {emitting(0, 0, 0, 2), emitting(0, 0, 0, 5)}, 5},
      {"frame entropy, geometric mean", R"({"name": "FrameEntropy", "config": {"stat_type": "GEOMETRIC_MEAN"}})",
       {entropy(0, 2), entropy(0, 8), entropy(1, 1000)}, 4},
      {"one-best cost, product", R"({"name": "FrameOneBestCost", "config": {"stat_type": "PRODUCT"}})",
       {endpointing(0, 2), endpointing(0, 3)}, 6},
      {"no frames: 0 transformed", R"({"name": "FrameEntropy", "config": {"transform": "RECIP"}})", {}, kInf},
      {"word error rate", R"({"name": "TokenWordErrorRate", "config": {"backoff_value": 0.5}})", {arc(first)}, 0.25},
      {"word error rate of 0", R"({"name": "TokenWordErrorRate", "config": {"backoff_value": 0.5}})",
       {arc(noPhonemes)}, 0},
      {"word error rate backoff", R"({"name": "TokenWordErrorRate", "config": {"backoff_value": 0.5}})",
       {arc(unknown)}, 0.5},
      {"percent correct", R"({"name": "TokenPercentCorrect", "config": {"backoff_value": 0.1}})", {arc(first)}, 0.75},
      {"error frequency backoff", R"({"name": "TokenWordErrorFrequency", "config": {"backoff_value": 6}})",
       {arc(first)}, 6},
      {"phoneme count", R"({"name": "TokenPhonemeCount", "config": {"backoff_value": 6}})", {arc(first)}, 3},
      {"frames per phone", R"({"name": "TokenFramesPerPhone", "config": {"backoff_nphones": 2.9}})", {arc(first)}, 4},
      {"frames per phone, no phonemes", R"({"name": "TokenFramesPerPhone", "config": {"backoff_nphones": 2}})",
       {arc(noPhonemes)}, 12},
      {"frames per phone, backoff truncated", R"({"name": "TokenFramesPerPhone", "config": {"backoff_nphones": 2.9}})",
       {arc(unknown)}, 6},
      {"frames per phone, backoff 0", R"({"name": "TokenFramesPerPhone", "config": {"backoff_nphones": 0}})",
       {arc(unknown)}, kInf},
      {"letters overridden",
       R"({"name": "TokenLetters", "config": {"token_length_override": [{"token": "yes", "length": 7}]}})",
       {arc(first)}, 7},
      {"letters",
       R"({"name": "TokenLetters", "config": {"token_length_override": [{"token": "yes", "length": 7}]}})",
       {arc(no)}, 2},
      {"letters without an arc, log1p", R"({"name": "TokenLetters", "config": {"transform": "LOG1P"}})", {}, 0},
  };
}

// The sink is set up before the cases run, since the rows without events also reach the no-data
// logging.
TEST(TokenFeatures, ValuesFromEvents) {
  test_support::ScopedLogSink log;
  expectValues(tokenCases());
}

// Builds the same coefficients as the directly constructed factory below, so both routes can be
// compared. std::to_string writes six decimals, for example 0.250000, so a cutoff or scale needing
// more digits would be rounded before it is parsed.
std::string polynomial(double cutoff, double scale) {
  return R"({"name": "TokenPosteriorPolynomialTransform", "config": {"high_end_coefficients": [1, 2, 0, 0, 0, 0, 3],
           "low_end_cutoff": )" +
         std::to_string(cutoff) + R"(, "low_end_scale": )" + std::to_string(scale) + "}}";
}

// Covers both branches of the transform and the boundary between them, first on a factory built by
// hand and then through JSON.
TEST(TokenFeatures, PosteriorPolynomial) {
  // Stands for 1 + 2p + 3p^6 above a cutoff of 0.2, and for a straight line reaching 0.1 at the
  // cutoff. The zeros in the middle make a shifted coefficient index show up in the result.
  const TokenPosteriorPolynomialTransformFeatexFactory factory({1, 2, 0, 0, 0, 0, 3}, 0.2, 0.1);
  // Makes a fresh extractor for each call, because an extractor keeps the posterior of the last
  // arc and would carry it into the next value.
  const auto valueAt = [&factory](const Events& events) {
    auto extractor = factory.create();
    for (const auto& e : events) e->accept(*extractor);
    std::vector<double> features;
    extractor->extractFeatures(features);
    // The checked access turns an extractor that appended nothing into a test failure instead of
    // an invalid read.
    return features.at(0);
  };
  ArcSpec spec;
  struct P {
    double posterior;
    double expected;
  };
  // 0.1 lies on the line: 0.1 / 0.2 * 0.1 = 0.05. 0.2 equals the cutoff and still belongs to the
  // line, giving 0.1. 0.5 takes the polynomial: 1 + 1 + 3 / 64 = 2.046875.
  for (const P& p : std::vector<P>{{0.1, 0.05}, {0.2, 0.1}, {0.5, 1 + 2 * 0.5 + 3 * std::pow(0.5, 6)}}) {
    spec.posterior = p.posterior;
    EXPECT_DOUBLE_EQ(valueAt({arc(spec)}), p.expected) << p.posterior;
  }
  // Comparing NaN with the cutoff is false, so it goes to the polynomial and comes out as NaN
  // instead of turning into a plausible number.
  spec.posterior = std::nan("");
  EXPECT_TRUE(std::isnan(valueAt({arc(spec)})));
  // No arc: posterior 0, the low end.
  EXPECT_DOUBLE_EQ(valueAt({}), 0);
  // Through the configuration.
  spec.posterior = 0.5;
  // 0.5 is above this cutoff of 0.25 too, so the changed cutoff has no effect on the expected
  // value.
  EXPECT_DOUBLE_EQ(run(polynomial(0.25, 0.1), {arc(spec)}).at(0), 1 + 2 * 0.5 + 3 * std::pow(0.5, 6));
}

// Building a factory from a bad polynomial configuration succeeds; the error appears only when an
// extractor is created. Code that wants to reject a configuration early therefore has to call
// create() once.
TEST(TokenFeatures, PosteriorPolynomialConfigurationErrorsComeFromCreation) {
  // One coefficient short, with a valid cutoff, so that only the count can be at fault.
  const std::string six = R"({"featex": [{"name": "TokenPosteriorPolynomialTransform", "config":
      {"high_end_coefficients": [1, 2, 3, 4, 5, 6], "low_end_cutoff": 0.2, "low_end_scale": 0.1}}]})";
  // No static data is passed, as the polynomial reads nothing but the arc's posterior.
  ConfidenceFeatexFactoryBuilder builder(makeDefaultRecognitionContext(), nullptr);
  const auto factory = builder.build(Json::parse(six));
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { factory->create(); }),
            "Expecting exactly 7 polynomial coefficients for the token posterior transform. Received 6");
  // Here the seven coefficients are right, so creation gets past the count check and stops at the
  // cutoff.
  const auto high = builder.build(Json::parse("{\"featex\": [" + polynomial(1.5, 0.1) + "]}"));
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { high->create(); }),
            "Token posterior cutoff must be between 0 and 1. It was 1.5");
}

// A feature of order n gives the posterior of the token n - 1 places back, and 1.0 when the
// history is too short.
TEST(TokenFeatures, PreTokenPosterior) {
  // Only one arc of this chain is played to the extractor in each case, so the earlier posteriors
  // must be reached through that arc. The distinct values identify which token was read.
  const auto arcs = chain({{"a", 0.9}, {"<sil>", 0.2}, {"b", 0.7}, {"c", 0.6}, {"d", 0.5}});
  struct P {
    const char* label;
    std::string config;
    size_t token;
    double expected;
  };
  // From "d", order 3 goes back over "c" to "b", 0.7. From "b", order 2 with "<sil>" ignored
  // passes over 0.2 and lands on "a", 0.9. From "d", order 4 counts "c", "b" and "a" and does not
  // count the silence between them. Order 5 from "b" needs four earlier tokens where two exist,
  // hence 1.0.
  for (const P& p : std::vector<P>{
           {"order 2: the token before", "", 4, 0.6},
           {"the first token", "", 0, 1.0},
           {"order 3", R"(, "config": {"ngram": 3})", 4, 0.7},
           {"ignored tokens skipped", R"(, "config": {"ngram": 2, "ignore_tokens": ["<sil>"]})", 2, 0.9},
           {"ignored on the way back", R"(, "config": {"ngram": 4, "ignore_tokens": ["<sil>"]})", 4, 0.9},
           {"too close to the start", R"(, "config": {"ngram": 5})", 2, 1.0},
       }) {
    // The config text carries its own leading comma, so an empty one leaves a valid object with
    // only a name and tests the default order of 2.
    const auto values = run(R"({"name": "PreTokenPosterior")" + p.config + "}", {arcs[p.token]});
    EXPECT_DOUBLE_EQ(values.at(0), p.expected) << p.label;
  }
}

// Names identify features to their consumers, so these strings are fixed here: search counts
// append the sub-unit, PreTokenPosterior appends its order, and the others listed append nothing.
TEST(TokenFeatures, NamesCarryTheSubunitWhereTheFamilyDoes) {
  // The static table is supplied because the section contains TokenWordErrorRate, which reads it.
  ConfidenceFeatexFactoryBuilder builder(makeDefaultRecognitionContext(), staticData());
  const auto section = Json::parse(R"({"featex": [
      {"name": "TokenLinksAdded"}, {"name": "TokenLinksAdded", "config": {"subunit_index": 1}},
      {"name": "TokenPosterior"}, {"name": "PreTokenPosterior", "config": {"ngram": 3}},
      {"name": "TokenWordErrorRate", "config": {"backoff_value": 1}}]})");
  // Kept in a variable since the components read below belong to it.
  const auto aggregate = builder.build(section)->create();
  std::vector<std::string> names;
  // The cast is unchecked and relies on the builder's factory creating an aggregate, even though
  // create() returns the base type.
  for (const auto& c : static_cast<ConfidenceFeatexAggregate&>(*aggregate).getComponents()) names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{"TokenLinksAdded_0", "TokenLinksAdded_1", "TokenPosterior",
                                             "PreTokenPosterior_3", "TokenWordErrorRate"}));
}

// The search-count features of one section read each frame together, each
// its own count, statistic and sub-unit, in configuration order around the
// features of other kinds.
TEST(TokenFeatures, SearchCountFeaturesReadTheSameFramesApart) {
  // A bare comma-separated list, which run() accepts as the contents of one section. The
  // TokenPosterior entry sits between search counts to show that grouping them does not disturb
  // the output order.
  const std::string features = R"(
      {"name": "TokenLinksAdded", "config": {"subunit_index": 1, "stat_type": "SUM"}},
      {"name": "TokenNodesPruned", "config": {"stat_type": "MIN"}},
      {"name": "TokenPosterior"},
      {"name": "TokenNodesExplored", "config": {"stat_type": "LAST"}},
      {"name": "TokenArcsExplored"},
      {"name": "TokenNodesPruned", "config": {"subunit_index": 1, "stat_type": "SUM", "transform": "LOG1P"}})";
  // Frames of the two sub-units alternate, with an arc in between, so a reader that ignored the
  // sub-unit or stopped at another kind of event would give different numbers.
  const Events events{emitting(0, 2, 5, 7), arc(ArcSpec{}), emitting(1, 10, 1, 1), emitting(0, 4, 3, 9),
                      emitting(1, 20, 2, 0)};
  // In order: links of sub-unit 1 are 10 + 20 = 30, the least pruned of sub-unit 0 is min(5, 3) =
  // 3, the arc's posterior is 0.8, the last explored of sub-unit 0 is 9, the mean of links 2 and 4
  // is 3, and pruned of sub-unit 1 is 1 + 2 = 3 before log1p.
  EXPECT_EQ(run(features, events), (std::vector<double>{30, 3, 0.8, 9, 3, std::log1p(3.0)}));
}

// A frame of the wrong sub-unit counts as no data. Asking twice has to append a value twice but
// log a single line.
TEST(TokenFeatures, NoDataIsLoggedOnceAtInfoAndAppendsZero) {
  test_support::ScopedLogSink log;
  ConfidenceFeatexFactoryBuilder builder(makeDefaultRecognitionContext(), nullptr);
  auto extractor = builder.build(Json::parse(R"({"featex": [{"name": "TokenLinksAdded", "config":
      {"subunit_index": 1}}]})"))->create();
  // Belongs to sub-unit 0 while the feature wants 1, so it reaches the extractor and is filtered
  // out there.
  emitting(0, 4, 0, 0)->accept(*extractor);
  std::vector<double> features;
  // The same vector is used for both calls, which also shows that extraction appends and does not
  // clear.
  extractor->extractFeatures(features);
  extractor->extractFeatures(features);
  EXPECT_EQ(features, (std::vector<double>{0, 0}));
  // The whole list is compared, so a second or an unrelated line would fail too.
  EXPECT_EQ(log.sink->lines(),
            (std::vector<test_support::RecordingLogger::Line>{
                {4, "No data for ASR confidence feature extractor TokenLinksAdded_1"}}));
}

// Builds a context in which only the channel types matter to the caller; the other arguments are
// defaults, empty lists or null pointers. The position of a type in the list corresponds to the
// position of that channel's energy in a frame.
std::shared_ptr<RecognitionContext> contextWithChannels(std::vector<int32_t> types) {
  ChannelTypeList channels;
  for (int32_t t : types) channels.types.push_back(ChannelType{t});
  return std::make_shared<RecognitionContext>(
      "0001", makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(),
      boost::shared_ptr<ApiEventManager>(), true, std::unique_ptr<TensorProvider>());
}

// Each frame's channel energies are first reduced to one number, and the statistic then runs over
// those numbers.
TEST(TokenFeatures, EnergyThroughTheChannelAggregation) {
  test_support::ScopedLogSink log;
  const std::string sum = R"({"name": "TokenEnergy", "config": {"stat_type": "SUM"}})";
  // With a type-0 channel in second place the sum is 10 + 30 = 40. Without one, each frame is
  // averaged, 5.5 and 16.5, and the sum is 22.
  const Events frames{energy({1, 10}), energy({3, 30})};
  EXPECT_DOUBLE_EQ(run(sum, frames, contextWithChannels({1, 0})).at(0), 40);  // the type-0 channel
  EXPECT_DOUBLE_EQ(run(sum, frames, contextWithChannels({1, 2})).at(0), 22);  // the channel average
  // Without frames: 0, not the reciprocal's infinity, and the INFO line.
  EXPECT_EQ(run(R"({"name": "TokenEnergy", "config": {"transform": "RECIP"}})", {}).at(0), 0);
  EXPECT_TRUE(log.sink->has("No data for ASR confidence feature extractor TokenEnergy"));
  // No frames are played, so the failure over an empty channel list does not depend on an energy
  // event arriving.
  EXPECT_TRUE(test_support::StartsWith(
      test_support::ThrownText<std::runtime_error>([&] { run(sum, {}, contextWithChannels({})); }),
      "assertion \"!mChannelTypeList.types.empty()\" failed"));
}

// Static-data features are strict about their input: two arcs or none is an error, where other
// token features take the last arc or fall back to 0.
TEST(TokenFeatures, StaticDataWantsExactlyOneArc) {
  const std::string rate = R"({"name": "TokenWordErrorRate", "config": {"backoff_value": 0.5}})";
  ArcSpec spec;
  // Only the start is compared because the message continues after the colon.
  EXPECT_TRUE(test_support::StartsWith(
      test_support::ThrownText<std::runtime_error>([&] { run(rate, {arc(spec), arc(spec)}); }),
      "Only one ConfusionNetworkArcEvent expected by TokenStaticDataFeatex at "
      "confidence/token_static_data_featex:"));
  // The configured backoff of 0.5 covers a token missing from the table, not a missing arc.
  EXPECT_TRUE(test_support::StartsWith(test_support::ThrownText<std::runtime_error>([&] { run(rate, {}); }),
                                       "Expected to see one ConfusionNetworkArcEvent but saw none at "
                                       "confidence/token_static_data_featex:"));
}

}  // namespace
}  // namespace ravix
