// The forced alignment processor: its creation from the configuration and
// its pass over result payloads, whose frames tests publish into the
// time-aligned scores collector.
#include "forced_alignment_fixture.h"

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/time_aligned_scores_collector.h"
#include "ravix/scorer/feature_scorer_processor.h"

namespace ravix {
namespace {

using Metric = KeyValueMetricsEvent<IntMetricValue>;

// Tests the processor as a stage that receives result payloads, and the function that appends it
// to a chain of stages. Score frames travel separately from payloads: a test publishes them into a
// collector that it shares with the processor, and this must happen before the payload arrives.
// The processor then picks out the frames the payload's indices cover, aligns its hypotheses in
// place and passes the same payload to its observers. Tests read the outcome from the token times,
// the log, the metrics sink and the attached result collector.
const Times kWorkedTimes = {{100, 103}, {103, 107}, {109, 114}, {114, 117}};
// Seventeen frames, starting at index 100: silence to 103, "a b" to 107, silence to 109, "c d" to
// 114 and silence to 117. These boundaries, with exclusive ends, are kWorkedTimes; the silence
// from 107 to 109 belongs to no token.
const std::vector<int32_t> kWorkedPhones = {kSil, kSil, kSil, 1, 1, 2, 2, kSil, kSil, 3, 3, 3, 4, 4, kSil, kSil, kSil};

class ForcedAlignmentProcessorTest : public ForcedAlignmentTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it writes the phone table and HC that the members refer
    // to.
    ForcedAlignmentTest::SetUp();
    context_ = makeContext(sinks_, nullptr);
    collector_ = boost::make_shared<TimeAlignedScoresCollector>();
  }

  // The worked frames published at indices 100 to 116.
  void publishWorkedFrames() {
    for (const auto& frame : framesOf(kWorkedPhones, 100)) {
      collector_->add(boost::make_shared<const PerFrameTimeAlignedScoresData>(frame.frameIndex, frame.shelf));
    }
  }

  // A final result over [100, 117) whose hypotheses are the worked one.
  static LargeVocabResultPayloadPtr payloadOf(size_t hypotheses, uint64_t frames = 17) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = ASR_FINISHED;
    payload->utteranceIndex = 2;
    payload->resultIndex = 1;
    // The audio count varies while the decoded count below stays 17, so a test can tell which of
    // the two the processor uses.
    payload->numAudioFramesCurrentUtterance = frames;
    payload->numFramesDecodedCurrentUtterance = 17;
    // The last index is inclusive: 17 frames end at 116 and 20 end at 119, so the range starts at
    // 100 either way.
    payload->lastFrameIndex = 99 + frames;
    payload->wordAligned = true;
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>(hypotheses, workedHypothesis());
    return payload;
  }

  boost::shared_ptr<ForcedAlignmentProcessor> makeProcessor(ForcedAlignmentProcessor::Members m) {
    // Whatever collector the members held is replaced, so the processor reads the frames this
    // fixture publishes.
    m.collector = collector_;
    auto processor = boost::make_shared<ForcedAlignmentProcessor>(context_, std::move(m));
    // Each call attaches a fresh result collector, so a test that makes several processors sees
    // just the latest one's results.
    results_ = boost::make_shared<ResultCollector>();
    processor->addObserver(results_);
    return processor;
  }

  // The payload's two metrics: failure and hypotheses, with their tags.
  std::vector<std::pair<std::string, std::pair<int, int32_t>>> metrics() const {
    std::vector<std::pair<std::string, std::pair<int, int32_t>>> found;
    for (const Metric* metric : sinks_->metricsOf<Metric>()) {
      for (const auto& entry : metric->getEntries()) {
        // One entry per value, as the name, then the value with the metric's index.
        found.push_back({entry.first, {entry.second.get(), metric->getIndex()}});
      }
    }
    return found;
  }
  using Metrics = std::vector<std::pair<std::string, std::pair<int, int32_t>>>;

  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<TimeAlignedScoresCollector> collector_;
  boost::shared_ptr<ResultCollector> results_;
};

TEST_F(ForcedAlignmentProcessorTest, EveryHypothesisIsAlignedAndThePayloadPublished) {
  publishWorkedFrames();
  auto processor = makeProcessor(alignmentMembers());
  LogScope logs;
  processor->receive(payloadOf(2));
  ASSERT_EQ(results_->results.size(), 1u);
  const auto& published = *results_->results[0];
  EXPECT_EQ(timesOf((*published.nbest)[0]), kWorkedTimes);
  EXPECT_EQ(timesOf((*published.nbest)[1]), kWorkedTimes);
  // One phone id per score frame, silence included, so it equals the phones the frames favoured.
  EXPECT_EQ(published.phoneSequence, kWorkedPhones);
  EXPECT_EQ(metrics(), (Metrics{{"forced_alignment_failure", {0, 1}}, {"num_nbest_for_fam", {2, 2}}}));
  EXPECT_EQ(logs.count("Performing forced alignment for utterance 2, result 1"), 1);
  // Start names go in first and end names after them, so two equal strings mean one start and one
  // matching end.
  std::vector<std::string> stages;
  for (const auto* start : sinks_->metricsOf<Start<GenericMetricsEvent<PER_UTTERANCE>>>()) stages.push_back(start->name());
  for (const auto* end : sinks_->metricsOf<End<GenericMetricsEvent<PER_UTTERANCE>>>()) stages.push_back(end->name());
  // The stage of a later result of the utterance carries its index.
  EXPECT_EQ(stages, (std::vector<std::string>{"forced_alignment_latency_result1", "forced_alignment_latency_result1"}));
}

TEST_F(ForcedAlignmentProcessorTest, AFrameModelWithoutLfrFramesFailsItsAssertion) {
  publishWorkedFrames();
  auto m = alignmentMembers();
  // The zero is the LFR frame count that the assertion rejects.
  m.frameModel = RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 0, 1));
  auto processor = makeProcessor(m);
  const std::string text = ThrownText<std::runtime_error>([&] { processor->receive(payloadOf(1)); });
  // rfind from position 0 is a prefix test, which leaves the rest of the assertion's text open.
  EXPECT_EQ(text.rfind("assertion \"mLfrFrameCount != 0\" failed", 0), 0u) << text;
}

// Each failure logs, counts the payload as failed and publishes it as it
// came; a result's failure leaves the others aligned.
TEST_F(ForcedAlignmentProcessorTest, FailuresAreLoggedCountedAndThePayloadStillPublished) {
  struct Case {
    const char* name;
    // Alters the payload and the members together, before a processor is made from the members.
    std::function<void(LargeVocabResultPayload&, ForcedAlignmentProcessor::Members&)> change;
    std::vector<std::string> messages;
    // Expected for the first and the third hypothesis; the second is the one that a case may
    // break.
    Times firstTimes;
  };
  const Times untouched = timesOf(workedHypothesis());
  // In the first case the range starts at 150 - 17 + 1 = 134. The reported size 117 is one past
  // the last published index 116, so the collector ends before the utterance begins.
  const std::vector<Case> cases = {
      {"collector short of the utterance",
       [](LargeVocabResultPayload& p, ForcedAlignmentProcessor::Members&) { p.lastFrameIndex = 150; },
       {"The size of the time aligned scores collected (117) was found to less than the utterance start index: [134]",
        "TIME_ALIGNMENT_SCORES could not be found in the payloadutterance 2, result 1"},
       untouched},
      {"lattice not aligned",
       [](LargeVocabResultPayload& p, ForcedAlignmentProcessor::Members&) { p.wordAligned = false; },
       {"Unable to perform forced alignment since the lattice was not already aligned for utterance 2, result 1"},
       untouched},
      {"frames counted unreduced",
       [](LargeVocabResultPayload& p, ForcedAlignmentProcessor::Members& m) {
         // Twenty frames ending at 119 still start at 100, so the collector does reach the range,
         // but holds 17 frames of it.
         p.numAudioFramesCurrentUtterance = 20;
         p.lastFrameIndex = 119;
         // With the flag off, the expected number of scores is the audio count, 20, instead of the
         // 17 decoded frames.
         m.timeReduced = false;
       },
       {"Incorrect number of time aligned scores 17 scores, but we expect 20 scores. Time reduced flag is 0. There are "
        "17 decoded frames, 20 scorer frames. Abandoning forced alignment for utterance 2, result 1"},
       untouched},
      {"one result of three fails",
       [](LargeVocabResultPayload& p, ForcedAlignmentProcessor::Members&) {
         (*p.nbest)[1].tokens[1] = wordToken(5, {{"a", "zz"}});
       },
       {"No label found for phoneme symbol zz, abandoning forced alignment for utterance 2, result 1, hypothesis index 1"},
       kWorkedTimes},
  };
  publishWorkedFrames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink is shared by all cases, so the metrics of the previous one have to go.
    sinks_->metrics.clear();
    auto payload = payloadOf(3);
    auto m = alignmentMembers();
    // The change has to come before makeProcessor, which passes the members on to the processor.
    c.change(*payload, m);
    auto processor = makeProcessor(m);
    LogScope logs;
    processor->receive(payload);
    ASSERT_EQ(results_->results.size(), 1u);
    // Pointer equality: the failed payload goes on as the same object, not as a copy.
    EXPECT_EQ(results_->results[0], payload);
    for (const auto& message : c.messages) EXPECT_EQ(logs.count(message), 1) << message;
    EXPECT_EQ(timesOf((*payload->nbest)[0]), c.firstTimes);
    // The third hypothesis comes after the failing second one, so its times show that the loop
    // carries on past a failure.
    EXPECT_EQ(timesOf((*payload->nbest)[2]), c.firstTimes);
    // One failing hypothesis marks the whole payload as failed, yet the count still covers all
    // three.
    EXPECT_EQ(metrics(), (Metrics{{"forced_alignment_failure", {1, 1}}, {"num_nbest_for_fam", {3, 2}}}));
  }
}

TEST_F(ForcedAlignmentProcessorTest, ReducedFramesCountAsDecodedAndPhonemeGenerationStandsForAlignment) {
  publishWorkedFrames();
  auto m = alignmentMembers();
  // Phoneme generation takes the place of the word-aligned flag, which is switched off below and
  // would otherwise end the alignment.
  m.phonemesGeneration = true;
  auto processor = makeProcessor(m);
  // Twenty front-end frames, seventeen decoded and collected.
  auto payload = payloadOf(1, 20);
  payload->wordAligned = false;
  processor->receive(payload);
  // The range start comes from the audio count (119 - 20 + 1 = 100) and the expected number of
  // scores from the decoded count, 17. Counting back 17 frames instead would shift the times by
  // three.
  EXPECT_EQ(timesOf((*payload->nbest)[0]), kWorkedTimes);
  EXPECT_EQ(metrics(), (Metrics{{"forced_alignment_failure", {0, 1}}, {"num_nbest_for_fam", {1, 2}}}));
}

TEST_F(ForcedAlignmentProcessorTest, APayloadWithoutHypothesesSucceedsAndPreviewsReportNoMetrics) {
  publishWorkedFrames();
  auto processor = makeProcessor(alignmentMembers());
  // An empty n-best list is no failure: both metrics are still reported, each with value zero.
  processor->receive(payloadOf(0));
  EXPECT_EQ(metrics(), (Metrics{{"forced_alignment_failure", {0, 1}}, {"num_nbest_for_fam", {0, 2}}}));
  // Cleared so that the emptiness check below speaks for the preview alone.
  sinks_->metrics.clear();
  auto preview = payloadOf(1);
  preview->resultType = ASR_PREVIEW;
  processor->receive(preview);
  EXPECT_TRUE(sinks_->metrics.empty());
  // Previews are passed on like final results; they differ in reporting no metrics.
  EXPECT_EQ(results_->results.size(), 2u);
}

// Sets up a configuration that passes each check addForcedAlignmentProcessor makes, so a test can
// break one condition at a time. The chain starts with a pass-through stage, to which the new
// processor gets connected. The model and symbol files are the ones the base fixtures wrote, so
// their set-up has to run first.
class AddForcedAlignmentProcessorTest : public ForcedAlignmentProcessorTest {
 protected:
  void SetUp() override {
    ForcedAlignmentProcessorTest::SetUp();
    config_.enabled = true;
    config_.phonemeModelFilepath = path("hc.fst");
    config_.phonemeSymbolTableFilepath = path("phones.txt");
    search_.enableTokenAlignment = true;
    search_.phonemeType = std::string("ipa");
    outputs_.outputTypes = {DECODING_SCORES, TIME_ALIGNMENT_SCORES};
    acoustics_.phoneTable = phoneTable_;
    acoustics_.transitionModel = model_;
    lexicon_.pronsDict = boost::make_shared<srgs::PronsDict>();
    lexicon_.lexiconInfo = alignmentMembers().lexiconInfo;
    upstream_ = boost::make_shared<PassThrough<LargeVocabResultPayloadPtr>>("upstream", context_);
    chain_ = {upstream_};
  }
  void add() {
    addForcedAlignmentProcessor(config_, search_, outputs_, chain_, context_, acoustics_, lexicon_,
                                boost::make_shared<SingleThreadRuntimeSymbolTable>(nullptr), collector_);
  }
  const ForcedAlignmentProcessor::Members& added() const {
    // The cast to a reference throws if the last stage is of another type, so this also checks
    // what was appended. The result stays valid while the chain holds the processor.
    return dynamic_cast<const ForcedAlignmentProcessor&>(*chain_.back()).members();
  }

  ForcedAlignmentConfig config_;
  SearchConfig search_;
  ModelOutputMappingConfig outputs_;
  ForcedAlignmentAcousticResources acoustics_;
  ForcedAlignmentLexiconBundle lexicon_;
  boost::shared_ptr<PassThrough<LargeVocabResultPayloadPtr>> upstream_;
  LargeVocabResultChain chain_;
};

TEST_F(AddForcedAlignmentProcessorTest, AppendsAProcessorThatAlignsWhatTheChainPasses) {
  config_.timeAlignmentOffsetMs = 20;
  config_.lastTokenEndTimeAlignmentOffsetMs = 35;
  config_.beamWidth = 12.5;
  config_.beamDelta = 0.25;
  config_.maxActive = 300;
  add();
  ASSERT_EQ(chain_.size(), 2u);
  const auto& m = added();
  EXPECT_EQ(m.decoderType, kForcedAlignmentFaster);
  // The beam settings go to both option sets, although the chosen decoder type uses one of them.
  EXPECT_EQ(m.fasterOptions.beam, 12.5f);
  EXPECT_EQ(m.latticeOptions.beam, 12.5f);
  EXPECT_EQ(m.fasterOptions.beam_delta, 0.25f);
  EXPECT_EQ(m.latticeOptions.beam_delta, 0.25f);
  EXPECT_EQ(m.fasterOptions.max_active, 300);
  EXPECT_EQ(m.latticeOptions.max_active, 300);
  // No configuration value feeds the lattice beam, so it keeps the decoder's own default.
  EXPECT_EQ(m.latticeOptions.lattice_beam, kaldi::LatticeFasterDecoderConfig().lattice_beam);
  // Ten-millisecond frames.
  EXPECT_EQ(m.timeOffsetFrames, 2.0f);
  EXPECT_EQ(m.lastTokenEndOffsetFrames, 3.5f);
  // Epsilon and silence may be skipped; the blank, although it has its own class, is not among
  // them.
  EXPECT_EQ(m.optionalLabels, (std::set<int32_t>{0, kSil}));
  EXPECT_TRUE(m.timeReduced);
  EXPECT_FALSE(m.updatePhonemes);

  publishWorkedFrames();
  auto results = boost::make_shared<ResultCollector>();
  // Observing the last stage while feeding the first shows that the new processor was linked to
  // the stage before it.
  chain_.back()->addObserver(results);
  auto payload = payloadOf(1);
  // The first start would move from 100 to 98 but is held at the range start. The last word's end
  // takes 3.5 frames instead of the general 2, so 114 becomes 110.5, while the closing silence
  // ends at 117 - 2 = 115.
  upstream_->receive(payload);
  ASSERT_EQ(results->results.size(), 1u);
  // Two frames earlier, the last word three and a half.
  EXPECT_EQ(timesOf((*payload->nbest)[0]), (Times{{100, 101}, {101, 105}, {107, 110.5f}, {112, 115}}));
}

TEST_F(AddForcedAlignmentProcessorTest, DefaultsAndWhatItLeavesAlone) {
  config_.enabled = false;
  add();
  // With the feature disabled the chain keeps its single upstream stage.
  EXPECT_EQ(chain_.size(), 1u);
  config_.enabled = true;
  // An empty chain is accepted too: the processor then becomes its first stage.
  chain_.clear();
  lexicon_.lexiconInfo.reset();
  LogScope logs;
  add();
  ASSERT_EQ(chain_.size(), 1u);
  EXPECT_EQ(logs.count("Using empty lexicon to perform forced alignment. This may cause problems with the alignment "
                       "implementation"),
            1);
  // The missing lexicon was replaced by an empty one, so the processor still has an object to
  // align with.
  EXPECT_TRUE(added().lexiconInfo);
  // An unset beam leaves the decoder library's default in place.
  EXPECT_EQ(added().fasterOptions.beam, kaldi::FasterDecoderOptions().beam);
  EXPECT_EQ(added().lastTokenEndOffsetFrames, 0.0f);
}

TEST_F(AddForcedAlignmentProcessorTest, RefusesASearchOrScorerItCannotWorkWith) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no token alignment", [this] { search_.enableTokenAlignment = false; },
       "Forced alignment was enabled but normal token alignment was not. Forced alignment requires "
       "search.enable_token_alignment to be true."},
      {"no phoneme type", [this] { search_.phonemeType.reset(); },
       "Forced alignment was enabled but phoneme output was not. Forced alignment requires search.phoneme_type to be "
       "present."},
      {"no time-aligned scores", [this] { outputs_.outputTypes = {DECODING_SCORES}; },
       "Forced alignment was enabled but there is no entry for time aligned scores in the output component config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Running the set-up again restores the configuration and the one-stage chain, so no case
    // inherits the change of the one before.
    SetUp();
    c.change();
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { add(); }), c.message);
    // The checks throw before anything is appended, which leaves the chain as it was.
    EXPECT_EQ(chain_.size(), 1u);
  }
  SetUp();
  search_.enableTokenAlignment = false;
  // Phoneme generation satisfies the first requirement in place of token alignment, so the same
  // setting that was refused above is now accepted.
  search_.usePhonemesGeneration = true;
  add();
  EXPECT_EQ(chain_.size(), 2u);
}

}  // namespace
}  // namespace ravix
