// Confidence annotation of a result whose n-best the confusion-network
// stage built: hypothesis and token confidences from dot-product models
// over the configured features, the utterance event, the score mappings,
// the directedness score and its bins, the feature records (read with jq)
// and the edge cases of empty lists and shared arcs.
#include "ravix/results/confidence_annotator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <numeric>
#include <sstream>
#include <vector>

#include "port/testing/child.h"
#include "ravix/metrics/metrics_timeline.h"
#include "ravix/metrics/metrics_timeline_serializer.h"
#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/results/confidence_annotator_builder.h"
#include "ravix/results/confusion_network_nbest.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Payload = LargeVocabResultPayloadPtr;
using Bins = std::vector<std::vector<ResultToken>>;

// The two indices differ from each other and from zero, so an event that swapped them or left them
// at zero would fail the comparisons.
constexpr uint64_t kUtterance = 2;
constexpr uint64_t kResult = 1;
constexpr uint64_t kFrames = 10;

// Files every event in the store and keeps it for the test to look at.
class StoreAndRecord : public test_support::MetaDataRecorder {
 public:
  explicit StoreAndRecord(std::shared_ptr<MetaDataStore> s) : store(std::move(s)) {}
  // The store gets the element first because the annotator looks events up there. The recorder
  // then keeps its own reference, which also keeps posted events alive.
  void add(const boost::shared_ptr<const MetaDataElement>& element) override {
    store->add(element);
    MetaDataRecorder::add(element);
  }
  template <typename T>
  std::vector<const T*> all() const {
    // Elements of other types fail the dynamic_cast and are skipped, so the result keeps the order
    // of posting. The pointers are borrowed from elements and dangle once that list is cleared and
    // nothing else holds the events.
    std::vector<const T*> out;
    for (const auto& e : elements)
      if (auto* t = dynamic_cast<const T*>(e.get())) out.push_back(t);
    return out;
  }
  std::shared_ptr<MetaDataStore> store;
};

using Collector = test_support::PublishedRecorder<Payload>;

struct TokenSpec {
  int32_t word;
  float posterior;
  float start, end;
  uint64_t arc;
};

double sum(const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); }

// Estimator of a task over the named features.
boost::shared_ptr<ConfidenceEstimator> estimatorOf(const std::shared_ptr<RecognitionContext>& context,
                                                   const std::string& featex, const std::string& estimator) {
  // Both arguments are JSON text pasted in as they are, so they must be a valid array and object.
  // The section has the same two keys as a task in a configuration file.
  const auto section = Json::parse("{\"featex\": " + featex + ", \"estimator\": " + estimator + "}");
  ConfidenceFeatexFactoryBuilder builder(context, nullptr);
  return buildConfidenceEstimator(*section, builder.build(section), "", nullptr);
}

boost::shared_ptr<ConfidenceEstimator> dotProduct(const std::shared_ptr<RecognitionContext>& context,
                                                  const std::string& featex, const std::string& weights,
                                                  double offset) {
  // The score is the offset plus the sum of weight times feature, so weights needs one entry per
  // named feature and in the same order. std::to_string writes six decimals, which would cut a
  // finer offset.
  return estimatorOf(context, featex,
                     "{\"name\": \"DotProduct\", \"config\": {\"offset\": " + std::to_string(offset) +
                         ", \"model_vector\": " + weights + "}}");
}

class ConfidenceAnnotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink has to be in place before the frame events below are posted, or neither the store
    // nor the recorder would see them.
    context->setMetaStreamSink(sink);
    auto words = std::make_shared<fst::SymbolTable>("words");
    words->AddSymbol("<eps>", 0);
    // Epsilon holds id 0, so the words added without an id get 1, 2 and 3, the numbers the
    // TokenSpec tables use.
    for (const char* word : {"one", "two", "three"}) words->AddSymbol(word);
    tokens = std::make_shared<ID2TokenMap>(words);
    // Per frame f: energy f + 1, f nodes added, 2f links added.
    for (uint64_t f = 0; f < kFrames; ++f) {
      postMetaDataEvent(*context, std::make_shared<PerFrameEnergy>(f, std::vector<float>{float(f + 1)}));
      // The pruned counts are left unset, which is why the utterance event test expects zero for
      // them.
      auto counts = std::make_shared<PerFrameProcessEmittingData>(f);
      counts->nodesAdded = static_cast<int64_t>(f);
      counts->linksAdded = static_cast<int64_t>(2 * f);
      postMetaDataEvent(*context, counts);
    }
  }

  // The result as the confusion-network and n-best stages leave it.
  Payload result(const std::vector<std::vector<TokenSpec>>& spec, int32_t nbestCount) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = ASR_FINISHED;
    payload->utteranceIndex = kUtterance;
    payload->resultIndex = kResult;
    // Frames count from 0, so the last index is 9 while the number of frames is 10.
    payload->lastFrameIndex = kFrames - 1;
    payload->numAudioFramesCurrentUtterance = kFrames;
    auto bins = boost::make_shared<Bins>();
    for (const auto& binSpec : spec) {
      bins->emplace_back();
      for (const TokenSpec& t : binSpec) {
        ResultToken token;
        token.tokenId = t.word;
        token.posterior = t.posterior;
        // Keeps the two forms of the posterior in agreement: 0.75 gives about 0.288. A posterior
        // of 0 in a table would make this infinite.
        token.negLogPosterior = -std::log(t.posterior);
        token.startFrame = t.start;
        token.endFrame = t.end;
        token.arcId = t.arc;
        token.arcEvent = std::make_shared<ConfusionNetworkArcEvent>(
            uint64_t(t.start), uint64_t(t.end), kUtterance, kResult, t.arc, t.word, "", t.posterior,
            std::vector<ConfusionNetworkArcEvent::Ptr>{}, binSpec.size(), 0.0f, 0.0f, 1, 0);
        // Arcs are posted before the n-best stage runs below, so both it and the annotator find
        // them in the store. The token shares the same event object.
        postMetaDataEvent(*context, token.arcEvent);
        bins->back().push_back(std::move(token));
      }
    }
    payload->confusionNetwork = bins;
    // The real n-best stage builds the hypotheses and posts their generation events, which the
    // tests later read as the source of expected posteriors. nbestCount limits how many of the
    // combinations are kept.
    ConfusionNetwork2NBestWordIDVectorsProcessor nbest(nbestCount, context, tokens);
    auto collector = boost::make_shared<Collector>();
    nbest.addObserver(collector);
    nbest.receive(payload);
    return payload;
  }

  // The pointer is copied but the payload is shared, so the caller's object is the one annotated.
  // A fresh collector for each call means the expected count is 1 even when a test runs the same
  // annotator again.
  Payload annotate(ConfidenceAnnotatorProcessor& annotator, Payload payload) {
    auto collector = boost::make_shared<Collector>();
    annotator.addObserver(collector);
    annotator.receive(payload);
    EXPECT_EQ(collector->received.size(), 1u);
    return payload;
  }

  std::string jq(const std::string& filter) const {
    // The whole feature stream is fed to jq on each call, so the output covers all results
    // annotated so far in the test. With -c it prints one compact line per value, the form the
    // expected strings have.
    const auto run = port::testing::runProgram("/usr/bin/jq", {"-c", filter}, features->str(), true);
    EXPECT_EQ(run.code, 0) << run.output;
    return run.output;
  }

  // The order of the members matters: sink is made from store, and both estimators are made from
  // context.
  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  std::shared_ptr<MetaDataStore> store = std::make_shared<MetaDataStore>();
  boost::shared_ptr<StoreAndRecord> sink = boost::make_shared<StoreAndRecord>(store);
  std::shared_ptr<ID2TokenMap> tokens;
  boost::shared_ptr<std::ostringstream> features = boost::make_shared<std::ostringstream>();
  // Token: 0.1 + 0.5 posterior + 0.01 frames. Hypothesis: 0.5 own
  // posterior + 0.25 best posterior + 0.1 list length.
  boost::shared_ptr<ConfidenceEstimator> tokenEstimator =
      dotProduct(context, R"([{"name": "TokenPosterior"}, {"name": "TokenFrameCount"}])", "[0.5, 0.01]", 0.1);
  boost::shared_ptr<ConfidenceEstimator> hypothesisEstimator = dotProduct(
      context, R"([{"name": "HypothesisPosterior"}, {"name": "UttPosterior"}, {"name": "UttNbestMaxDepth"}])",
      "[0.5, 0.25, 0.1]", 0.0);
};

// Hypotheses "one two" (0.46875), "one" and epsilon (0.28125), "three two"
// (0.15625).
const std::vector<std::vector<TokenSpec>> kTwoBins{
    {{1, 0.75f, 0, 4, 100}, {3, 0.25f, 0, 4, 101}},
    {{2, 0.625f, 5, 9, 102}, {0, 0.375f, 5, 9, 103}},
};

TEST_F(ConfidenceAnnotatorTest, HypothesesAndTokensGetTheirEstimatorsScoresAndEvents) {
  // A hypothesis takes one entry from each bin and its posterior is their product: 0.75 * 0.625 =
  // 0.46875, 0.75 * 0.375 = 0.28125 and 0.25 * 0.625 = 0.15625. Asking for three leaves out the
  // fourth combination, 0.25 * 0.375.
  Payload payload = result(kTwoBins, 3);
  ASSERT_EQ(payload->nbest->size(), 3u);
  // This second reference makes the list shared, and a shared list must be replaced in the payload
  // and not changed in place. Without it the check after annotate would fail, since the last part
  // of this test shows a list with one owner being reused.
  const auto built = payload->nbest;
  ConfidenceAnnotatorExtras extras;
  extras.stableMapping = [](float x) { return x / 2; };
  extras.v2Mapping = [](float x) { return 1 - x; };
  ConfidenceAnnotatorProcessor annotator(context, store, hypothesisEstimator, tokenEstimator, true,
                                         HypothesisEstimationMode::UTTERANCE_FEATURES, extras);
  annotator.setFeatureSerializer(features);
  annotate(annotator, payload);
  EXPECT_NE(payload->nbest, built) << "the n-best stage's list is left to its holders";

  const auto generations = sink->all<NbestHypothesisGenerationEvent>();
  ASSERT_EQ(generations.size(), 3u);
  // Generation events come in list order, so the first belongs to the best hypothesis, whose
  // posterior enters the score of all three.
  const double best = generations[0]->hypothesisPosterior();
  const auto hypothesisEvents = sink->all<HypothesisConfidenceEvent>();
  ASSERT_EQ(hypothesisEvents.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Hypothesis& h = (*payload->nbest)[i];
    // For the first hypothesis this is 0.5 * 0.46875 + 0.25 * 0.46875 + 0.3 = 0.6515625, and for
    // the second 0.5 * 0.28125 + 0.25 * 0.46875 + 0.3 = 0.5578125.
    const double expected = 0.5 * generations[i]->hypothesisPosterior() + 0.25 * best + 0.1 * 3;
    EXPECT_NEAR(h.confidence, expected, 1e-6) << i;
    ASSERT_TRUE(h.confidenceStable && h.confidenceV2);
    EXPECT_FLOAT_EQ(*h.confidenceStable, h.confidence / 2);
    EXPECT_FLOAT_EQ(*h.confidenceV2, 1 - h.confidence);
    EXPECT_FALSE(h.directedness);
    const HypothesisConfidenceEvent& e = *hypothesisEvents[i];
    EXPECT_EQ(e.nbestIndex(), static_cast<int32_t>(i));
    EXPECT_EQ(e.utteranceIndex(), kUtterance);
    EXPECT_EQ(e.resultIndex(), kResult);
    // Tokens carry their frames as floats and the event as whole numbers, so the expected value is
    // rounded in the same way.
    EXPECT_EQ(e.startFrame(), std::lround(h.tokens.front().startFrame));
    EXPECT_EQ(e.endFrame(), std::lround(h.tokens.back().endFrame));
    EXPECT_FLOAT_EQ(e.confidence(), h.confidence);
    EXPECT_FLOAT_EQ(e.confidenceStable(), *h.confidenceStable);
    EXPECT_TRUE(std::isnan(e.directedness())) << "absent scores are not numbers";
  }

  const Bins& bins = *payload->confusionNetwork;
  // The frame count is end minus start, 4 - 0 here and 9 - 5 in the second bin, so the weight 0.01
  // adds 0.04 and the first token scores 0.1 + 0.375 + 0.04 = 0.515.
  EXPECT_NEAR(bins[0][0].confidence, 0.1 + 0.5 * 0.75 + 0.04, 1e-6);
  EXPECT_NEAR(bins[0][1].confidence, 0.1 + 0.5 * 0.25 + 0.04, 1e-6);
  EXPECT_NEAR(bins[1][0].confidence, 0.1 + 0.5 * 0.625 + 0.04, 1e-6);
  EXPECT_EQ(bins[1][1].confidence, 0.0f) << "epsilon entries keep theirs";
  const auto tokenEvents = sink->all<TokenConfidenceEvent>();
  // Four entries but three events, because the epsilon of arc 103 is not scored. That makes index
  // 2 the word of arc 102.
  ASSERT_EQ(tokenEvents.size(), 3u);
  EXPECT_EQ(tokenEvents[0]->arcId(), 100u);
  EXPECT_EQ(tokenEvents[2]->arcId(), 102u);
  EXPECT_EQ(tokenEvents[2]->startFrame(), 5u);
  EXPECT_EQ(tokenEvents[2]->endFrame(), 9u);
  EXPECT_FLOAT_EQ(tokenEvents[2]->tokenConfidence(), bins[1][0].confidence);

  EXPECT_EQ(jq("select(.object_type_name == \"UtteranceConfidenceFeatures\") | [.utteranceId, .resultIndex, "
               ".nbestIndex, (.features | length)]"),
            "[2,1,0,3]\n[2,1,1,3]\n[2,1,2,3]\n");
  // Features keep the order of the configuration, so index 2 is UttNbestMaxDepth, here the list's
  // three hypotheses.
  EXPECT_EQ(jq("select(.object_type_name == \"UtteranceConfidenceFeatures\" and .nbestIndex == 0) | .features[2]"),
            "3\n");
  // Records hold the raw features, posterior and frame count, and not the score. Arc 103 is
  // missing for the same reason as its event.
  EXPECT_EQ(jq("select(.object_type_name == \"ArcConfidenceFeatures\") | [.arcId, .features, has(\"confidence\")]"),
            "[100,[0.75,4],false]\n[101,[0.25,4],false]\n[102,[0.625,4],false]\n");

  // Held by nothing but the payload, the list is annotated where it is, as
  // a copy would be.
  const std::vector<Hypothesis>* const annotated = payload->nbest.get();
  // The list is remembered by a raw pointer and a copy of its contents, so neither adds an owner.
  // A shared pointer here would force a new list and break the address check below.
  const std::vector<Hypothesis> before = *annotated;
  annotate(annotator, payload);
  EXPECT_EQ(payload->nbest.get(), annotated);
  for (size_t i = 0; i < before.size(); ++i) {
    // Exact equality holds because the scores come from posteriors, not from the confidences
    // already written. Annotating twice therefore does not build up.
    EXPECT_EQ((*annotated)[i].confidence, before[i].confidence) << i;
    EXPECT_EQ((*annotated)[i].tokens.size(), before[i].tokens.size()) << i;
  }
}

TEST_F(ConfidenceAnnotatorTest, TheUtteranceEventListsTheBestHypothesisFramesAndSearch) {
  Payload payload = result(kTwoBins, 2);
  // The false leaves the confusion network unscored, which the last check confirms by finding no
  // token events.
  ConfidenceAnnotatorProcessor annotator(context, store, hypothesisEstimator, tokenEstimator, false,
                                         HypothesisEstimationMode::UTTERANCE_FEATURES);
  annotate(annotator, payload);
  const auto utterances = sink->all<UttConfidenceMetaDataEvent>();
  ASSERT_EQ(utterances.size(), 1u);
  const UttConfidenceMetaDataEvent& e = *utterances[0];
  const NbestHypothesisGenerationEvent& best = *sink->all<NbestHypothesisGenerationEvent>()[0];
  EXPECT_EQ(e.startFrame(), 0u);
  // The event itself spans the utterance's 10 frames, whereas its energy and search statistics
  // follow the best hypothesis, which ends at frame 9.
  EXPECT_EQ(e.endFrame(), kFrames);
  EXPECT_EQ(e.utteranceIndex(), kUtterance);
  EXPECT_EQ(e.resultIndex(), kResult);
  double energies = 0, nodes = 0, links = 0;
  // The end frame is left out, so the sums run over frames 0 to 8: energies 1 + ... + 9 = 45,
  // nodes 0 + ... + 8 = 36 and links twice that, 72. Including frame 9 would give 55, 45 and 90.
  for (uint64_t f = best.startFrame(); f < best.endFrame(); ++f) {
    energies += double(f + 1);
    nodes += double(f);
    links += double(2 * f);
  }
  EXPECT_DOUBLE_EQ(e.calcEnergyStatistics(sum), energies);
  EXPECT_DOUBLE_EQ(e.calcNodesAddedStatistics(sum), nodes);
  EXPECT_DOUBLE_EQ(e.calcLinksAddedStatistics(sum), links);
  EXPECT_DOUBLE_EQ(e.calcNodesPrunedStatistics(sum), 0.0);
  EXPECT_EQ(e.bestArcIds(), (std::vector<double>{100, 102}));
  EXPECT_EQ(best.startFrame(), 0u);
  EXPECT_EQ(best.endFrame(), 9u);
  // The depth is the length of the list asked for, 2, and not the four combinations the bins
  // allow.
  EXPECT_EQ(e.nbestMaxDepthAsDouble(), 2.0);
  EXPECT_DOUBLE_EQ(e.posterior(), best.hypothesisPosterior());
  EXPECT_TRUE(sink->all<TokenConfidenceEvent>().empty()) << "the confusion network is left alone when asked";
}

TEST_F(ConfidenceAnnotatorTest, AnEmptyListGivesOnlyTheUtteranceEventOverZeros) {
  // The confusion network is left unset as well, so token scoring, though switched on below, must
  // cope with having no bins.
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->utteranceIndex = 7;
  payload->nbest = boost::make_shared<std::vector<Hypothesis>>();
  // A fresh store hides the frame events SetUp posted to the fixture's store. The utterance event
  // is still recorded, because posting goes through the context's sink.
  ConfidenceAnnotatorProcessor annotator(context, std::make_shared<MetaDataStore>(), hypothesisEstimator,
                                         tokenEstimator, true, HypothesisEstimationMode::UTTERANCE_FEATURES);
  annotate(annotator, payload);
  const auto utterances = sink->all<UttConfidenceMetaDataEvent>();
  ASSERT_EQ(utterances.size(), 1u);
  // Size plus sum tells a list holding one zero (1 + 0 = 1) from an empty one (0) and from one
  // with two zeros (2), which a plain sum could not.
  const auto values = [](const std::vector<double>& v) { return double(v.size()) + sum(v); };
  for (const auto& list :
       {&UttConfidenceMetaDataEvent::calcEnergyStatistics, &UttConfidenceMetaDataEvent::calcArcsConsideredStatistics,
        &UttConfidenceMetaDataEvent::calcNodesConsideredStatistics})
    EXPECT_EQ((utterances[0]->*list)(values), 1.0) << "the single value 0";
  EXPECT_EQ(utterances[0]->bestArcIds(), std::vector<double>{0.0});
  EXPECT_EQ(utterances[0]->nbestMaxDepthAsDouble(), 0.0);
  EXPECT_TRUE(sink->all<HypothesisConfidenceEvent>().empty());
}

TEST_F(ConfidenceAnnotatorTest, TokensThatShareAnArcAreFeaturisedOncePerResult) {
  Payload payload = result({{{1, 0.75f, 0, 4, 100}}, {{2, 1.0f, 5, 9, 102}}}, 1);
  // A token listed twice (a bin built over the same lattice arc).
  auto bins = boost::make_shared<Bins>(*payload->confusionNetwork);
  // The braces copy the token into a temporary bin first, so the reference to the first bin is no
  // longer needed when push_back moves the storage.
  bins->push_back({(*bins)[0][0]});
  payload->confusionNetwork = bins;
  ConfidenceAnnotatorProcessor annotator(context, store, hypothesisEstimator, tokenEstimator, true,
                                         HypothesisEstimationMode::UTTERANCE_FEATURES);
  annotator.setFeatureSerializer(features);
  annotate(annotator, payload);
  EXPECT_EQ(jq("select(.object_type_name == \"ArcConfidenceFeatures\") | .arcId"), "100\n102\n");
  // Features are computed once per arc, but the score is still written and posted for each of the
  // three entries. The repeated one must match the first.
  EXPECT_EQ(sink->all<TokenConfidenceEvent>().size(), 3u);
  EXPECT_EQ((*payload->confusionNetwork)[2][0].confidence, (*payload->confusionNetwork)[0][0].confidence);
  // The same annotator and arc ids again: two more records show that features kept by arc id do
  // not outlast one result.
  annotate(annotator, payload);
  EXPECT_EQ(jq("select(.object_type_name == \"ArcConfidenceFeatures\") | .arcId"), "100\n102\n100\n102\n")
      << "a new result computes them again";
}

// Posted confidences stay as posted while anything holds them, whatever the
// annotator scores next; once nothing does, later results' are right too.
TEST_F(ConfidenceAnnotatorTest, PostedConfidencesStayAsPostedWhileHeld) {
  // One annotator scores all four results below, so an event or buffer it reuses too early would
  // show up as a changed value.
  ConfidenceAnnotatorProcessor annotator(context, store, hypothesisEstimator, tokenEstimator, true,
                                         HypothesisEstimationMode::UTTERANCE_FEATURES);
  // The confidences posted, in order: a hypothesis's as minus its index - 1.
  const auto posted = [&] {
    // Hypotheses 0, 1 and 2 become keys -1, -2 and -3, which cannot clash with arc ids. Values are
    // read from the events on each call, so an event altered after posting is noticed.
    std::vector<std::pair<int64_t, double>> out;
    for (const auto& element : sink->elements) {
      if (const auto* e = dynamic_cast<const TokenConfidenceEvent*>(element.get()))
        out.emplace_back(static_cast<int64_t>(e->arcId()), e->tokenConfidence());
      if (const auto* e = dynamic_cast<const HypothesisConfidenceEvent*>(element.get()))
        out.emplace_back(-1 - e->nbestIndex(), e->confidence());
    }
    return out;
  };
  // What the payload holds, as posted.
  const auto scored = [](const LargeVocabResultPayload& payload) {
    std::vector<std::pair<int64_t, double>> out;
    for (size_t i = 0; i < payload.nbest->size(); ++i)
      out.emplace_back(-1 - static_cast<int64_t>(i), (*payload.nbest)[i].confidence);
    // Epsilon entries are skipped because no event is posted for them, which keeps the two lists
    // the same length.
    for (const auto& bin : *payload.confusionNetwork)
      for (const ResultToken& token : bin)
        if (token.tokenId != 0) out.emplace_back(static_cast<int64_t>(token.arcId), token.confidence);
    return out;
  };
  // Same arc ids and frames as kTwoBins with other posteriors, so a score carried over by arc id
  // would be wrong and not match by chance.
  const std::vector<std::vector<TokenSpec>> otherPosteriors{
      {{1, 0.625f, 0, 4, 100}, {3, 0.375f, 0, 4, 101}},
      {{2, 0.25f, 5, 9, 102}, {0, 0.75f, 5, 9, 103}},
  };
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "nothing held" : "the earlier results' events held");
    // The recorder and the store both hold references to posted events, so both have to let go
    // before the annotator may find its events unheld. It also empties what posted() reads, so the
    // counts below start from zero in this pass too.
    if (released) {
      sink->elements.clear();
      store->clear(MetaDataStore::ClearMode::KEYED);
    }
    Payload first = annotate(annotator, result(kTwoBins, 3));
    const auto firstPosted = posted();
    Payload second = annotate(annotator, result(otherPosteriors, 3));
    const auto bothPosted = posted();
    auto expected = scored(*second);
    // Three hypotheses and three words that are not epsilon make six entries per result, and
    // twelve once the second is posted.
    ASSERT_EQ(firstPosted.size(), scored(*first).size());
    ASSERT_EQ(bothPosted.size(), firstPosted.size() + expected.size());
    // The first six entries are read again after the second result was scored. Exact comparison is
    // right here, since nothing may have touched them.
    EXPECT_TRUE(std::equal(firstPosted.begin(), firstPosted.end(), bothPosted.begin()))
        << "the first result's events are as posted";
    std::vector<std::pair<int64_t, double>> secondPosted(bothPosted.begin() + firstPosted.size(), bothPosted.end());
    // Events come in the order of posting and the payload's values in the order scored() walks it,
    // so both are sorted by key before being compared in pairs.
    std::sort(secondPosted.begin(), secondPosted.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(secondPosted.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(secondPosted[i].first, expected[i].first);
      EXPECT_FLOAT_EQ(secondPosted[i].second, expected[i].second) << secondPosted[i].first;
    }
    // Worked out from the second result's own posterior this is 0.265. The first result's 0.625
    // for the same arc would give 0.4525.
    EXPECT_NEAR((*second->confusionNetwork)[1][0].confidence, 0.1 + 0.5 * 0.25 + 0.04, 1e-6);
  }
}

TEST_F(ConfidenceAnnotatorTest, DirectednessScoresTheirStableValueAndTheirBins) {
  Payload payload = result(kTwoBins, 3);
  ConfidenceAnnotatorExtras extras;
  // The estimator returns its first feature unchanged, so directedness equals the hypothesis
  // posterior and the bins can be chosen to suit the three known values.
  extras.directednessEstimator =
      estimatorOf(context, R"([{"name": "HypothesisPosterior"}])", R"({"name": "FeatureZeroPassthrough"})");
  extras.directednessStableMapping = [](float x) { return x + 0.125f; };
  // The bins overlap between 0.1 and 0.2 and leave a gap from 0.4 to 0.9, so one binning covers a
  // score in two bins, in one and in none. Neither overlap nor gap is refused when parsed.
  extras.directednessBinning = parseDirectednessBinning(Json::parse(R"({"number_of_bins": 3,
      "bin_array": [{"lower_threshold": 0, "upper_threshold": 0.2}, {"lower_threshold": 0.1,
      "upper_threshold": 0.4}, {"lower_threshold": 0.9, "upper_threshold": 1}]})"));
  ConfidenceAnnotatorProcessor annotator(context, store, hypothesisEstimator, tokenEstimator, false,
                                         HypothesisEstimationMode::UTTERANCE_FEATURES, extras);
  annotator.setFeatureSerializer(features);
  // The log has to be captured before annotating, because the warning for the score in the gap is
  // raised there.
  test_support::ScopedLogSink log;
  annotate(annotator, payload);

  const auto generations = sink->all<NbestHypothesisGenerationEvent>();
  // 0.46875 lies in no bin, 0.28125 in the second, 0.15625 in the first two.
  const std::vector<std::vector<int32_t>> expectedBins{{}, {1}, {0, 1}};
  for (size_t i = 0; i < 3; ++i) {
    const Hypothesis& h = (*payload->nbest)[i];
    const auto posterior = static_cast<float>(generations[i]->hypothesisPosterior());
    ASSERT_TRUE(h.directedness && h.directednessStable && h.directednessBinning) << i;
    EXPECT_FLOAT_EQ(*h.directedness, posterior);
    EXPECT_FLOAT_EQ(*h.directednessStable, posterior + 0.125f);
    // The total stays at the configured 3 even for the hypothesis whose own list of bins is empty.
    EXPECT_EQ(h.directednessBinning->totalBins, 3);
    std::vector<int32_t> found;
    for (const DirectednessBin& bin : h.directednessBinning->bins) found.push_back(bin.index);
    EXPECT_EQ(found, expectedBins[i]) << posterior;
    EXPECT_FLOAT_EQ(sink->all<HypothesisConfidenceEvent>()[i]->directedness(), posterior);
  }
  std::ostringstream warning;
  // The cast gives the text the digits of the float score that was looked up. One expected line
  // also means that the two scores with bins log nothing.
  warning << "Score: " << static_cast<float>(generations[0]->hypothesisPosterior()) << " was found in zero bins.";
  EXPECT_EQ(log.sink->lines(),
            (std::vector<test_support::RecordingLogger::Line>{{util::LOG_WARN, warning.str()}}));
  // With a passthrough estimator the single feature and the recorded confidence are the same
  // number, so comparing them inside jq avoids writing out the digits.
  EXPECT_EQ(jq("select(.object_type_name == \"UtteranceDirectednessFeatures\") | [.nbestIndex, .features == "
               "[.confidence]]"),
            "[0,true]\n[1,true]\n[2,true]\n");
}

TEST_F(ConfidenceAnnotatorTest, WithoutEpsilonsTheEpsilonTokensEventsAreLeftOut) {
  // Each hypothesis scored by the posterior of the last token it is fed.
  const auto lastPosterior = dotProduct(context, R"([{"name": "TokenPosterior"}])", "[1]", 0.0);
  Payload payload = result(kTwoBins, 3);
  // The expected values rest on the second hypothesis being "one" followed by epsilon, so a
  // different list order stops the test here.
  ASSERT_EQ((*payload->nbest)[1].tokens.back().tokenId, 0);
  // The first and third hypotheses end in "two", 0.625 in both modes. The second ends in the
  // epsilon, 0.375, and once that is dropped its last token is "one", 0.75.
  const struct {
    HypothesisEstimationMode mode;
    std::vector<float> confidences;
  } cases[] = {
      {HypothesisEstimationMode::TOKEN_FEATURES_WITH_EPSILONS, {0.625f, 0.375f, 0.625f}},
      {HypothesisEstimationMode::TOKEN_FEATURES_WITHOUT_EPSILONS, {0.625f, 0.75f, 0.625f}},
  };
  for (const auto& c : cases) {
    // The copy shares the original's n-best list, so the annotator has to put its scores in a new
    // list and each mode starts from the same unscored hypotheses.
    Payload copy = boost::make_shared<LargeVocabResultPayload>(*payload);
    ConfidenceAnnotatorProcessor annotator(context, store, lastPosterior, tokenEstimator, false, c.mode);
    annotate(annotator, copy);
    std::vector<float> confidences;
    for (const Hypothesis& h : *copy->nbest) confidences.push_back(h.confidence);
    // Exact comparison works because weight 1 and offset 0 pass the posteriors through, and these
    // fractions of eight have exact float forms.
    EXPECT_EQ(confidences, c.confidences) << static_cast<int>(c.mode);
  }
}

// An estimator whose batch loses its scores.
class ShortBatchEstimator : public ConfidenceEstimator {
 public:
  explicit ShortBatchEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory)
      : ConfidenceEstimator(std::move(factory)) {}
  double estimate(const std::vector<double>&) override { return 0.5; }
  // One score comes back however many feature vectors go in, which is too few for the three words
  // of kTwoBins.
  std::vector<double> estimateBatch(const FeatureVectors&) override { return {0.5}; }
};

TEST_F(ConfidenceAnnotatorTest, FinalResultsAreTimedAndAFailedAssertionPublishesNothing) {
  Payload payload = result(kTwoBins, 1);
  auto timeline = boost::make_shared<MetricsTimeline>();
  // The metrics sink is set before the annotator is made and run, so the timing marks of its
  // result reach this timeline.
  context->setMetricsSink(timeline);
  ConfidenceAnnotatorProcessor annotator(context, store, hypothesisEstimator, tokenEstimator, true,
                                         HypothesisEstimationMode::UTTERANCE_FEATURES);
  annotate(annotator, payload);
  MetricsTimelineRectangularSerializer serializer;
  // Visiting fills the serializer with the timeline's entries, and the call below then writes them
  // to the JSON document, so this order must be kept.
  timeline->visitAll(serializer);
  auto document = Json::newObject();
  serializer.serialize(*document, false, 0);
  const auto utterances = document->getMember("PerUtteranceData");
  // The 1 in the name is the payload's result index, kResult. The result counts as final because
  // result() sets ASR_FINISHED.
  EXPECT_TRUE(utterances->hasMember("confidence_estimation_result1_StartTimestampDeltaMicrosec"));
  EXPECT_TRUE(utterances->hasMember("confidence_estimation_result1_EndTimestampDeltaMicrosec"));

  // The factory is taken from the working token estimator, so features are computed as usual and
  // the failure comes from the number of scores alone.
  ConfidenceAnnotatorProcessor failing(context, store, hypothesisEstimator,
                                       boost::make_shared<ShortBatchEstimator>(tokenEstimator->featexFactory), true,
                                       HypothesisEstimationMode::UTTERANCE_FEATURES);
  auto collector = boost::make_shared<Collector>();
  failing.addObserver(collector);
  EXPECT_TRUE(test_support::StartsWith(
      test_support::ThrownText<std::runtime_error>([&] { failing.receive(result(kTwoBins, 1)); }),
      "assertion \"tokenConfidenceScores.size() == (tokenList.size() - epsilonOffset)\" failed at "));
  // The exception leaves receive() before the payload is passed on, so observers do not see a
  // result scored in part.
  EXPECT_TRUE(collector->received.empty());
}

TEST_F(ConfidenceAnnotatorTest, EveryEstimatorAndTheStoreAreRequired) {
  // Each lambda passes null for one required argument and valid values for the others, so a
  // failure can be put down to that argument.
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { ConfidenceAnnotatorProcessor(context, store, nullptr, tokenEstimator, true, {}); },
           [&] { ConfidenceAnnotatorProcessor(context, store, hypothesisEstimator, nullptr, true, {}); },
           [&] { ConfidenceAnnotatorProcessor(context, nullptr, hypothesisEstimator, tokenEstimator, true, {}); }}) {
    // Just the opening of the message is compared, so this proves that an assertion fired but not
    // which one.
    EXPECT_TRUE(test_support::StartsWith(test_support::ThrownText<std::runtime_error>(make), "assertion \""));
  }
}

}  // namespace
}  // namespace ravix
