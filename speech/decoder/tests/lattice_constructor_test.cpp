// The lattice constructor behind the lattice decoder: previews,
// speculative and final results, the end-range cut, a lattice beam cut to
// nothing and a lattice that comes out empty.
#include "ravix/decoder/lattice_constructor.h"

#include "lattice_decoder_fixture.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/results/nbest_list_event.h"

namespace ravix {
namespace {

// Runs results through a chain in which the decoder publishes to the lattice constructor and the
// constructor publishes to collector_. Some tests drive the decoder with frames and an end event;
// others take a result from getResult by hand and pass it straight to the constructor, which lets
// them alter the payload first. What comes out is read from collector_, while events land in
// sinks_ through context_ and log text in a LogScope. A chain has to be connected before the
// decoder gets the event whose result the test wants to see.
class LatticeConstructorTest : public RavixLatticeFasterDecoderTest {
 protected:
  // decoder -> constructor -> collector.
  boost::shared_ptr<LatticeConstructionProcessor> chain(RavixLatticeFasterDecoder& decoder, bool abandon) {
    // Only the last argument, abandon, varies between the tests; it decides whether an empty
    // lattice drops the result or is replaced by a one-state lattice.
    auto constructor = boost::make_shared<LatticeConstructionProcessor>(
        context_, kaldi::LatticeFasterDecoderConfig(), model_,
        RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), false, 0,
        std::make_shared<const ID2TokenMap>(), 5, abandon);
    decoder.addObserver(constructor);
    // The collector in collector_ at this moment is the one connected, so a test wanting a fresh
    // one must replace it before calling chain.
    constructor->addObserver(collector_);
    return constructor;
  }
  int stageEvents() const {
    int n = 0;
    for (const auto& e : sinks_->metrics) {
      if (auto* g = dynamic_cast<const GenericMetricsEventBase*>(e.get())) {
        // The comparison adds 1 or 0, so an event counts once if its name contains the subunit
        // suffix; metrics events of other types are skipped by the cast.
        n += g->name().find("_subunit0") != std::string::npos;
      }
    }
    return n;
  }

  // The base fixture's members are built before this class's own, so sinks_ already exists when
  // the context is given it.
  std::shared_ptr<RecognitionContext> context_ = makeContext(sinks_, gofer());
  boost::shared_ptr<ResultCollector> collector_ = boost::make_shared<ResultCollector>();
};

// The final result: the best path's labels and costs beside the lattice's
// best path, the score event, both stages, the trellis dropped.
TEST_F(LatticeConstructorTest, AFinalResultGetsItsLatticeBestPathAndScores) {
  LogScope log;
  const auto graph = randomGraph(23, 10);
  const Rows rows = numpyScores(23, 9);
  auto decoder = makeDecoder(*graph, context_, 4, 30.0f);
  auto constructor = chain(*decoder, true);
  // decode attaches a collector of its own to the decoder; its return value is ignored here
  // because the constructor's output arrives in collector_.
  decode(*decoder, rows);
  ASSERT_EQ(collector_->results.size(), 1u);
  const LargeVocabResultPayload& result = *collector_->results[0];
  ASSERT_TRUE(result.resultFlag);
  EXPECT_FALSE(result.mTrellis);
  ASSERT_TRUE(result.lattice);
  ASSERT_EQ(result.alignment.size(), rows.size());
  EXPECT_EQ(result.phoneSequence.size(), rows.size());
  std::vector<LatticePath> paths;
  // The best path is found by listing the paths of the lattice, independently of the labels and
  // costs the decoder stored in the result, so the comparisons below set two separate computations
  // against each other.
  collectPaths(*result.lattice, result.lattice->Start(), {}, &paths);
  const LatticePath best = bestOf(paths);
  EXPECT_EQ(best.transitionIds, result.alignment);
  EXPECT_NEAR(best.graphCost, result.bestPathCosts.graphCost, 2e-3);
  EXPECT_NEAR(best.acousticCost, result.bestPathCosts.acousticCost, 2e-3);
  double acoustic = 0;
  // Costs are negated log-likelihoods: each frame's label is mapped to its pdf and that column of
  // the frame's row is subtracted, so scores of -4.0 and -3.5 add up to a cost of 7.5.
  for (size_t t = 0; t < rows.size(); ++t) acoustic -= rows[t][model_->TransitionIdToPdf(result.alignment[t])];
  EXPECT_NEAR(result.bestPathCosts.acousticCost, acoustic, 2e-3);
  const auto scores = sinks_->metaOf<UtteranceDecoderScoreEvent>();
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_DOUBLE_EQ(scores[0]->getGraphAndLmCostAsDouble(), result.bestPathCosts.graphCost);
  EXPECT_TRUE(scores[0]->reachedFinal());
  // The colon directly after getResult matters: a speculative result has its index in that place,
  // so its line would not match this fragment.
  EXPECT_EQ(log.count("Decoder::getResult: log-likelihood="), 1);
  EXPECT_EQ(log.count("Starting determinization in subunit [0]."), 1);
  EXPECT_EQ(stageEvents(), 4) << "a start and an end of the trace and of the construction";
  const auto lists = sinks_->metaOf<NbestListEvent>();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]->name(), "LatticeConstructor");
  EXPECT_FALSE(lists[0]->hypotheses().empty());
}

// A preview: a determinised lattice of its best path, no cost line, no
// score event, no stage events; a speculative result logs its index.
TEST_F(LatticeConstructorTest, PreviewsReportNothingAndSpeculativeResultsSayWhichTheyAre) {
  LogScope log;
  const auto graph = randomGraph(29, 10);
  const Rows rows = numpyScores(29, 8);
  auto decoder = makeDecoder(*graph, context_, 4, 30.0f);
  auto constructor = chain(*decoder, true);
  decoder->setupComplete();
  // Only frames 0 to 3 of the 8 are fed, leaving the rest for after the speculative result; decode
  // is not used because it would run straight to the utterance's end.
  for (size_t t = 0; t < 4; ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  // The preview is taken from the decoder by hand and given to the constructor directly, with no
  // end event involved.
  constructor->receive(decoder->getResult(decoder->prepareResult(false, false, 0), KaldiDecoder::kPreview, {},
                                          nullptr, boost::none));
  ASSERT_EQ(collector_->results.size(), 1u);
  const auto& preview = *collector_->results[0];
  ASSERT_TRUE(preview.lattice);
  std::vector<LatticePath> paths;
  collectPaths(*preview.lattice, preview.lattice->Start(), {}, &paths);
  ASSERT_EQ(paths.size(), 1u) << "a preview's lattice is its best path";
  EXPECT_EQ(paths[0].transitionIds, preview.alignment);
  // The short fragment matches both the plain and the speculative form of the cost line, so zero
  // rules out either.
  EXPECT_EQ(log.count("log-likelihood="), 0);
  EXPECT_TRUE(sinks_->metaOf<UtteranceDecoderScoreEvent>().empty());
  EXPECT_EQ(stageEvents(), 0);

  // The payload has no scores and names frame 3, the last one decoded, so the speculative result
  // covers frames 0 to 3 and has 4 labels.
  auto speculative = boost::make_shared<FramePayload>(3, 1);
  speculative->setSpeculative(true);
  decoder->receiveEvent(boost::any(speculative));
  ASSERT_EQ(collector_->results.size(), 2u);
  EXPECT_EQ(collector_->results[1]->resultType, ASR_SPECULATIVE);
  EXPECT_EQ(collector_->results[1]->alignment.size(), 4u);
  EXPECT_EQ(log.count("Decoder::getResult speculative[0]: log-likelihood="), 1);
  // The utterance goes on after the speculative result.
  for (size_t t = 4; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  // The real end names frame 7, and the third result has 8 labels: the four frames before the
  // speculative result are still part of the utterance.
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
  ASSERT_EQ(collector_->results.size(), 3u);
  EXPECT_EQ(collector_->results[2]->alignment.size(), rows.size());
}

// An utterance ending before the last decoded frame: the result's lattice,
// labels and costs stop at its end.
TEST_F(LatticeConstructorTest, TheEndRangeCutEndsTheLatticeAtTheUtterancesEnd) {
  const auto graph = randomGraph(31, 10);
  const Rows rows = numpyScores(31, 9);
  auto decoder = makeDecoder(*graph, context_, 4, 30.0f);
  auto constructor = chain(*decoder, true);
  decoder->setupComplete();
  for (size_t t = 0; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  // Frames 0 to 8 have been decoded, but the end event names frame 5. Indices count from 0 and the
  // end frame is included, so 6 labels remain and frames 6 to 8 are cut.
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(5, 1)));
  ASSERT_EQ(collector_->results.size(), 1u);
  const auto& result = *collector_->results[0];
  ASSERT_EQ(result.alignment.size(), 6u);
  std::vector<LatticePath> paths;
  collectPaths(*result.lattice, result.lattice->Start(), {}, &paths);
  // Without this check the loop below would pass on a lattice with no paths.
  ASSERT_FALSE(paths.empty());
  for (const auto& p : paths) EXPECT_EQ(p.transitionIds.size(), 6u);
  double acoustic = 0;
  // Summing only the first 6 rows shows that the cost was cut along with the labels; a cost still
  // covering all 9 frames would differ.
  for (size_t t = 0; t < 6; ++t) acoustic -= rows[t][model_->TransitionIdToPdf(result.alignment[t])];
  EXPECT_NEAR(result.bestPathCosts.acousticCost, acoustic, 2e-3);
}

// A subunit the multi-trellis beam adjuster cut to a lattice beam of 0 (in
// the multi-decoder assembly, which keeps empty lattices): a one-state
// lattice, no determinisation and no warning.
TEST_F(LatticeConstructorTest, ALatticeBeamCutToNothingGivesAOneStateLattice) {
  LogScope log;
  const auto graph = randomGraph(37, 10);
  const Rows rows = numpyScores(37, 6);
  auto decoder = makeDecoder(*graph, context_, 4, 30.0f);
  auto constructor = chain(*decoder, false);
  decoder->setupComplete();
  for (size_t t = 0; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  auto result = decoder->getResult(decoder->prepareResult(true, false, 0), KaldiDecoder::kFinal, {}, nullptr,
                                   boost::none);
  // Setting the beam on the trellis by hand takes the place of the adjuster. It has to happen
  // between getResult and receive, while the result still holds its trellis.
  result->mTrellis->SetLatticeBeam(0.0f);
  constructor->receive(result);
  ASSERT_EQ(collector_->results.size(), 1u);
  const auto& lattice = *collector_->results[0]->lattice;
  EXPECT_EQ(lattice.NumStates(), 1);
  EXPECT_EQ(lattice.Start(), 0);
  EXPECT_EQ(log.count("Outputting empty lattice on subunit 0 (trellis beam is 0)"), 1);
  EXPECT_EQ(log.count("Starting determinization"), 0);
  EXPECT_EQ(log.count("Failed to generate lattice"), 0);
  // The labels still cover all 6 frames although the lattice has shrunk to one state.
  EXPECT_EQ(collector_->results[0]->alignment.size(), rows.size());
}

// A lattice that comes out empty (final costs asked for where no state is
// final): dropped with the error when abandoning, else one state and the
// warning.
TEST_F(LatticeConstructorTest, AnEmptyLatticeIsAbandonedOrReplacedByOneState) {
  for (bool abandon : {true, false}) {
    LogScope log;
    // Each line is source, target, input label, output label and weight. A final state would need
    // a line of its own with just a state, so this graph has none. The temporary stream closes at
    // the end of the statement, which puts the text on disk before fstcompile reads it.
    std::ofstream(path("nofinal.txt")) << "0 0 1 0 0.5\n0 1 3 2 0.7\n1 1 5 0 0.2\n1 0 7 0 0.3\n";
    run("/usr/bin/fstcompile", {path("nofinal.txt"), path("nofinal.fst")});
    std::unique_ptr<fst::StdVectorFst> graph(fst::StdVectorFst::Read(path("nofinal.fst")));
    const Rows rows = numpyScores(41, 5);
    // Each round needs an empty collector, or the second round would count on top of the first.
    collector_ = boost::make_shared<ResultCollector>();
    auto decoder = makeDecoder(*graph, context_, 4, 30.0f);
    auto constructor = chain(*decoder, abandon);
    decoder->setupComplete();
    for (size_t t = 0; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
    auto result = decoder->getResult(decoder->prepareResult(true, false, 0), KaldiDecoder::kFinal, {}, nullptr,
                                     boost::none);
    ASSERT_FALSE(result->resultFlag);
    // With no final state the decoder leaves the flag false. Forcing it to true makes the
    // constructor ask for final costs that no state has, and the lattice comes out empty.
    result->resultFlag = true;
    constructor->receive(result);
    const bool errorLogged =
        log.count("Generated lattice is empty, abandoning the recognition without emitting a result") == 1;
    const bool warned = log.count("Failed to generate lattice on subunit 0, using empty lattice instead") == 1;
    if (abandon) {
      EXPECT_TRUE(collector_->results.empty());
      EXPECT_TRUE(errorLogged);
    } else {
      ASSERT_EQ(collector_->results.size(), 1u);
      EXPECT_EQ(collector_->results[0]->lattice->NumStates(), 1);
      EXPECT_TRUE(warned);
    }
  }
}

// The two requirements are checked in order: with both missing the error names the trellis, and
// once a trellis is set it names the determiniser.
TEST_F(LatticeConstructorTest, AResultWithoutTrellisOrDeterminiserIsRefused) {
  auto constructor = boost::make_shared<LatticeConstructionProcessor>(
      context_, kaldi::LatticeFasterDecoderConfig(), nullptr,
      RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), false, 0, nullptr, 5, true);
  auto result = boost::make_shared<LargeVocabResultPayload>();
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { constructor->receive(result); }),
               std::string("payload->mTrellis"));
  result->mTrellis = boost::make_shared<kaldi::Trellis>(1.0f);
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { constructor->receive(result); }),
               std::string("payload->mOnlineDet"));
}

}  // namespace
}  // namespace ravix
