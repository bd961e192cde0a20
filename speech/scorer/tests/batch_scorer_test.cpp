// Batch network scoring: the torch-made network's scores through the batch
// processor beside numpy, and with a recording evaluator the warm-up after
// resets, batch size and upsampling under a scripted backlog, flush order,
// the session-end hand-shake and payloads without the scorer's features.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "ravix/primitives/audio_payload.h"
#include "ravix/processing/session_end_payload.h"
#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/scorer/feature_batch_scorer_processor.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/testing/recording_logger.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Output c of row r is the row's first feature plus 10c; post-processing
// adds 0.5 to the outputs not kept raw. Final frames count from 100.
class RecordingEvaluator : public DnnEvaluatorAbc {
 public:
  explicit RecordingEvaluator(int outputs = 1) : outputs_(outputs) {}
  int numOutputs() override { return outputs_; }
  void evaluate(const FeatureMatrices& in, kaldi::Matrix<float>& result) override {
    // Goes through the list overload, so a call with a single result is recorded in evaluated as
    // well.
    evaluate(in, ResultMatrices{&result});
  }
  void evaluate(const FeatureMatrices& in, const ResultMatrices& results) override {
    // Each call adds one entry to evaluated, holding the first feature of each input row. The
    // tests read from it which frames formed a batch and in what order batches ran.
    std::vector<float> firsts;
    for (int32_t r = 0; r < in[0]->NumRows(); ++r) firsts.push_back((*in[0])(r, 0));
    evaluated.push_back(firsts);
    for (auto* m : results) {
      for (int32_t r = 0; r < m->NumRows(); ++r) {
        // All outputs get the same values: a row whose first feature is 5 becomes 5, 15 and so on
        // across the columns.
        for (int32_t c = 0; c < m->NumCols(); ++c) (*m)(r, c) = firsts[static_cast<size_t>(r)] + 10.0f * c;
      }
    }
  }
  void postProcess(kaldi::Matrix<float>& result) override {
    for (int32_t r = 0; r < result.NumRows(); ++r) {
      for (int32_t c = 0; c < result.NumCols(); ++c) result(r, c) += 0.5f;
    }
  }
  void postProcess(const ResultMatrices& results, const std::vector<bool>& raw) override {
    for (size_t j = 0; j < results.size(); ++j) {
      // The flags run parallel to the results. A raw output keeps its whole numbers, so a trailing
      // .5 in a test's expected scores shows that post-processing took place.
      if (!raw[j]) postProcess(*results[j]);
    }
  }
  void resetState() override { ++resets; }
  void pushSessionEnd(const ResultMatrices& results) override {
    // Notes the rows asked for in this call, which shows how the final frames were split into
    // batches.
    pushed.push_back(results[0]->NumRows());
    for (auto* m : results) {
      for (int32_t r = 0; r < m->NumRows(); ++r) m->Row(r).Set(static_cast<float>(100 + finalFrames + r));
    }
    // Moves on after the rows are filled, so numbering continues across calls: 2 rows and then 1
    // row give 100, 101 and 102.
    finalFrames += results[0]->NumRows();
  }

  std::vector<std::vector<float>> evaluated;
  std::vector<int> pushed;
  int resets = 0;
  int finalFrames = 0;

 private:
  int outputs_;
};

// Frames and events in the order they arrive; a frame's decoding score is
// read when it arrives.
class OrderSink : public ProcessorObserver<FramePtr> {
 public:
  std::vector<std::string> order;
  std::vector<FramePtr> frames;
  std::vector<float> scores;
  std::vector<boost::shared_ptr<SessionEndPayload>> sessionEnds;
  // When false, and no thread answers either, the hand-shake is left to time out.
  bool answerSessionEnd = true;
  // Answers from another thread instead, as a later pipeline stage would.
  bool answerFromThread = false;
  // A test that sets answerFromThread must join this thread before the sink goes away, because
  // destroying a joinable std::thread ends the program.
  std::thread answering;

 protected:
  void process(FramePtr payload) override {
    order.push_back(std::to_string(payload->frameIndex()));
    if (payload->hasScores(primitives::FeatureTypeT(), DECODING_SCORES)) {
      scores.push_back(payload->scores(primitives::FeatureTypeT(), DECODING_SCORES)->getScore(0));
    }
    frames.push_back(payload);
  }
  void processEvent(boost::any event) override {
    if (const auto* end = boost::any_cast<boost::shared_ptr<SessionEndPayload>>(&event)) {
      order.push_back("session-end");
      sessionEnds.push_back(*end);
      // The hand-shake sends the same payload twice: first to ask for the frame index, then with
      // the final scores. Only the first arrival is answered.
      if (sessionEnds.size() != 1) return;
      if (answerFromThread) {
        // The lambda holds its own shared pointer, so the payload lives until the thread has
        // answered.
        answering = std::thread([end = *end] { end->setSessionEndFrameIndex(41); });
      } else if (answerSessionEnd) {
        (*end)->setSessionEndFrameIndex(41);
      }
      return;
    }
    // Any event that is not a session end is noted as a flush, whatever it contains.
    order.push_back("flush");
  }
};

// Collects the posteriors events through the meta-data visitor.
class MetaSink : public MetaStreamSink, private MetaDataElementVisitor {
 public:
  // The event calls back into visit with its concrete type, so only posteriors events are
  // collected.
  void add(const boost::shared_ptr<const MetaDataElement>& event) override { event->accept(*this); }
  std::vector<PerFrameDnnPosteriors> posteriors;

 private:
  void visit(const PerFrameDnnPosteriors& event) override { posteriors.push_back(event); }
};

// Wires a recording evaluator, one feature window, a batch scorer and a processor to an OrderSink.
// The evaluator has as many outputs as settings.posteriorTypes has entries, and each output is two
// columns wide.
struct BatchFixture {
  BatchFixture(int window, BatchScorerSettings scorerSettings, FeatureBatchScorerSettings settings = {},
               bool forwarding = false, std::chrono::system_clock::duration timeout = std::chrono::seconds(10))
      : evaluator(boost::make_shared<RecordingEvaluator>(static_cast<int>(settings.posteriorTypes.size()))),
        source(boost::make_shared<BatchFeatureWindow>(window)), context(makeDefaultRecognitionContext()),
        sink(boost::make_shared<OrderSink>()) {
    // There is one width per evaluator output, because BatchScorer refuses a list whose length
    // differs from the number of outputs.
    std::vector<int> dims(settings.posteriorTypes.size(), 2);
    scorer = boost::make_shared<BatchScorer>(dims, 0, evaluator,
                                             std::vector<boost::shared_ptr<BatchFeatureSource>>{source}, scorerSettings);
    // The timeout matters only for the forwarding processor, which waits for an answer to the
    // session-end hand-shake.
    if (forwarding) {
      processor = boost::make_shared<FeatureBatchScorerForwardingProcessor>(context, std::vector<boost::shared_ptr<BatchFeatureWindow>>{source},
                                                                            scorer, context->getFrameModel(), settings, timeout);
    } else {
      processor = boost::make_shared<FeatureBatchScorerProcessor>(context, std::vector<boost::shared_ptr<BatchFeatureWindow>>{source},
                                                                  scorer, context->getFrameModel(), settings);
    }
    processor->addObserver(sink);
  }
  std::vector<int64_t> published() const {
    std::vector<int64_t> out;
    for (const auto& f : sink->frames) out.push_back(f->frameIndex());
    return out;
  }

  boost::shared_ptr<RecordingEvaluator> evaluator;
  boost::shared_ptr<BatchFeatureWindow> source;
  std::shared_ptr<RecognitionContext> context;
  boost::shared_ptr<BatchScorer> scorer;
  boost::shared_ptr<FeatureBatchScorerProcessor> processor;
  boost::shared_ptr<OrderSink> sink;
};

// Compares a real network with reference matrices: final scores within 1e-4 and the posteriors
// sent as events within 1e-6.
TEST(BatchScorerProcessorTest, TorchNetworkScoresAsNumpyWithPosteriorEvents) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ff.onnx");
  auto inferenceContext = inference::mapRecurrentComponents(*network, "ff", false, {}, {}, 1, true);
  auto evaluator = boost::make_shared<DnnRtEvaluator>(
      std::vector<std::vector<float>>{RowOf(NetRef("ff_prior"), 0)},
      std::map<std::string, DnnInputComponent>{{"feats", {true, 0}}}, std::vector<std::string>{"posteriors"}, 0.7f,
      network, inferenceContext, true, "ff");
  auto source = boost::make_shared<BatchFeatureWindow>(8);
  BatchScorerSettings settings;
  settings.keepRawOutputs = true;
  settings.maxBatchSize = 8;
  auto scorer = boost::make_shared<BatchScorer>(std::vector<int>{12}, 0, evaluator,
                                                std::vector<boost::shared_ptr<BatchFeatureSource>>{source}, settings);
  auto context = makeDefaultRecognitionContext();
  auto meta = boost::make_shared<MetaSink>();
  context->setMetaStreamSink(meta);
  auto history = std::make_shared<ScorerFrameHistory>(16);
  context->setScorerFrameHistory(history);
  FeatureBatchScorerProcessor processor(context, {source}, scorer, context->getFrameModel(), {});
  EXPECT_EQ(processor.getName(), "FeatureBatchWindowScorer");
  auto sink = boost::make_shared<ScoreSink>();
  processor.addObserver(sink);
  const kaldi::Matrix<double> x = NetRef("ff_x");
  for (int32_t t = 0; t < 8; ++t) {
    processor.receive(Frame(t, x, t));
    // Window and batch size are both 8, so nothing is published until frame 7 completes the batch;
    // then all eight frames arrive at once.
    EXPECT_EQ(sink->frames.size(), t < 7 ? 0u : 8u);
  }
  ExpectScores(*sink, NetRef("ff_scores"), 1.0, 1e-4);
  const kaldi::Matrix<double> post = NetRef("ff_post");
  ASSERT_EQ(meta->posteriors.size(), 8u);
  for (size_t t = 0; t < 8; ++t) {
    EXPECT_EQ(meta->posteriors[t].frameIndex, t);
    for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(meta->posteriors[t].posteriors[static_cast<size_t>(c)], post(static_cast<int32_t>(t), c), 1e-6);
    EXPECT_EQ(sink->frames[t]->scoredFeatures(0)[3], static_cast<float>(x(static_cast<int32_t>(t), 3)));
    // inBatch means that more frames of the same batch follow, so it is false only for the last
    // one.
    EXPECT_EQ(sink->frames[t]->inBatch(), t != 7);
  }
  EXPECT_EQ(history->getHistory(0, 8), std::vector<ScoreUpsamplingMode>(8, UPSAMPLING_DISABLED));
}

TEST(BatchScorerProcessorTest, WarmUpFramesAreNotPublishedAfterAReset) {
  FeatureBatchScorerSettings settings;
  settings.initializeFrameCount = 3;
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 4;
  BatchFixture f(4, scorerSettings, settings);
  // With a batch size of 4 this runs two batches, frames 0 to 3 and 4 to 7, which are the first
  // two entries of evaluated.
  for (int i = 0; i < 8; ++i) f.processor->receive(Numbered(i));
  EXPECT_EQ(f.published(), (std::vector<int64_t>{3, 4, 5, 6, 7}));  // 0-2 warm the network up
  // Frame 3 scores 3 + 10 * 0 + 0.5 = 3.5. The held-back frames leave no scores at the sink
  // either.
  EXPECT_EQ(f.sink->scores, (std::vector<float>{3.5f, 4.5f, 5.5f, 6.5f, 7.5f}));

  // A reset mid-stream feeds the last three frames again to warm the new
  // state up; they are not published twice.
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  auto reset = Numbered(8);
  // The mark sits on frame 8 itself, so the state is reset before that frame is scored, and frame
  // 8 belongs to the new state.
  reset->markFeatureForReset(primitives::FeatureTypeT());
  f.processor->receive(reset);
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(logger->has("Resetting the network at frame [ 8]."));
  EXPECT_EQ(f.evaluator->resets, 1);
  for (int i = 9; i < 12; ++i) f.processor->receive(Numbered(i));
  EXPECT_EQ(f.published(), (std::vector<int64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Frame 8 opens a full batch of its own with the three frames after it; the warm-up frames do
  // not take up places in it.
  EXPECT_EQ(f.evaluator->evaluated.back(), (std::vector<float>{8, 9, 10, 11}));
  EXPECT_EQ(f.evaluator->evaluated[2], (std::vector<float>{5, 6, 7}));  // the warm-up batch after the reset
}

// The backlog given with a batch's first frame sets both the skip mode of that batch and the size
// of the next one. A backlog above the threshold selects the fallback skip, one below it the
// default skip.
TEST(BatchScorerProcessorTest, BatchSizeAndUpsamplingFollowTheBacklog) {
  FeatureBatchScorerSettings settings;
  settings.scoreUpsamplingEnabled = true;
  settings.fallbackBacklogThresholdMsec = 10;  // 160 samples at 16 kHz
  BatchScorerSettings scorerSettings;
  // A skip count of n evaluates one row and repeats its scores for the next n rows, so the default
  // skip of 1 halves the work and the fallback skip of 2 cuts it to a third.
  scorerSettings.defaultSkipCount = 1;
  scorerSettings.fallbackSkipCount = 2;
  scorerSettings.maxBatchSize = 8;
  scorerSettings.dynamicBatching = true;
  BatchFixture f(2, scorerSettings, settings);
  // 10 ms at 16 samples per millisecond gives 160. Of the backlogs below, 1200 lies above this and
  // 100 below.
  EXPECT_EQ(f.processor->upsamplingBacklogThreshold(), 160u);
  auto history = std::make_shared<ScorerFrameHistory>(16);
  f.context->setScorerFrameHistory(history);
  // One 25 ms frame is 400 samples: a backlog of 1200 asks for 3 frames
  // next, 100 for one; without buffer information the window size stays.
  struct Step {
    int64_t backlog;
    int64_t frames;
  };
  int64_t next = 0;
  for (const Step& s : {Step{1200, 2}, Step{100, 3}, Step{-1, 1}, Step{-1, 1}}) {
    // Only the first frame of a step carries the backlog; the others pass -1, which does not
    // cancel it.
    for (int64_t k = 0; k < s.frames; ++k, ++next) f.processor->receive(Numbered(next, k == 0 ? s.backlog : -1));
  }
  EXPECT_EQ(f.published(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  // Fallback skip 2 evaluates row 0 of the first batch; default skip 1
  // rows 0 and 2 of the second.
  EXPECT_EQ(f.evaluator->evaluated, (std::vector<std::vector<float>>{{0}, {2, 4}, {5}, {6}}));
  // Frame 1 repeats the score of frame 0, and frame 3 that of frame 2. Frames 5 and 6 are batches
  // of one, so each has its own score.
  EXPECT_EQ(f.sink->scores, (std::vector<float>{0.5f, 0.5f, 2.5f, 2.5f, 4.5f, 5.5f, 6.5f}));
  std::vector<int> modes;
  for (const auto& frame : f.sink->frames) modes.push_back(frame->scores(primitives::FeatureTypeT(), DECODING_SCORES)->getUpsamplingMode());
  // Mode 3 is the fallback skip and mode 2 the default skip, in the same order as the history
  // checked next.
  EXPECT_EQ(modes, (std::vector<int>{3, 3, 2, 2, 2, 2, 2}));
  EXPECT_EQ(history->getHistory(0, 7), (std::vector<ScoreUpsamplingMode>{UPSAMPLING_FALLBACK_SKIP, UPSAMPLING_FALLBACK_SKIP,
                                                                        UPSAMPLING_DEFAULT_SKIP, UPSAMPLING_DEFAULT_SKIP,
                                                                        UPSAMPLING_DEFAULT_SKIP, UPSAMPLING_DEFAULT_SKIP,
                                                                        UPSAMPLING_DEFAULT_SKIP}));
}

TEST(BatchScorerProcessorTest, FlushPublishesHeldFramesInOrderBeforePassingTheEventOn) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 4;
  FeatureBatchScorerSettings settings;
  settings.posteriorTypes = {DECODING_SCORES, TIME_ALIGNMENT_SCORES};
  BatchFixture f(4, scorerSettings, settings);
  // Four frames fill the first batch, so frames 4 and 5 are still held when the event arrives.
  for (int i = 0; i < 6; ++i) f.processor->receive(Numbered(i));
  // The event happens to hold a frame, but it is passed on as an event: 99 is neither scored nor
  // published.
  f.processor->receiveEvent(boost::any(Numbered(99)));
  EXPECT_EQ(f.sink->order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "flush"}));
  std::vector<bool> inBatch;
  for (const auto& frame : f.sink->frames) inBatch.push_back(frame->inBatch());
  // Frames 3 and 5 each close a batch. In the padded batch the mark falls on the last real frame,
  // not on a padding row.
  EXPECT_EQ(inBatch, (std::vector<bool>{true, true, true, false, true, false}));
  // Column 1 of frame 5 is 5 + 10 + 0.5. The second output is post-processed too, as no raw
  // outputs were asked for.
  EXPECT_EQ(f.sink->frames[5]->scores(primitives::FeatureTypeT(), TIME_ALIGNMENT_SCORES)->getScore(1), 15.5f);
  EXPECT_EQ(f.evaluator->evaluated.back(), (std::vector<float>{4, 5, 5, 5}));  // padded with the last frame
  EXPECT_EQ(f.processor->heldFrames(), 0u);
  // The second batch had four rows, but its two padding rows are left out of the count.
  EXPECT_EQ(f.context->getScoredFrameCount(), 6u);  // the scoring statistics count both batches
  // The next session starts with empty sources.
  for (int i = 10; i < 14; ++i) f.processor->receive(Numbered(i));
  EXPECT_EQ(f.evaluator->evaluated.back(), (std::vector<float>{10, 11, 12, 13}));
}

TEST(BatchScorerProcessorTest, ScoreNowFlagScoresTheHeldPartialBatch) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 4;
  BatchFixture f(4, scorerSettings);
  f.processor->receive(Numbered(0));
  auto now = Numbered(1);
  // The flag is set for the feature type that the processor scores, and it sits on the frame that
  // should end the batch.
  now->scoreNowFlags().insert(primitives::FeatureTypeT());
  f.processor->receive(now);
  EXPECT_EQ(f.published(), (std::vector<int64_t>{0, 1}));
  // Frame 0 is still readable after its batch has been scored and published.
  EXPECT_EQ(f.scorer->getCurrentFeatures().data[0], 0.0f);  // row 0 of the first source
  for (int i = 2; i < 6; ++i) f.processor->receive(Numbered(i));
  // The partial batch runs with two rows and no padding, unlike after a flush. The next batch is a
  // full one again and starts at frame 2.
  EXPECT_EQ(f.evaluator->evaluated, (std::vector<std::vector<float>>{{0, 1}, {2, 3, 4, 5}}));
}

// An urgent frame must not overtake earlier ones, so the held frame is scored and published first
// and the urgent frame follows in an evaluation of its own.
TEST(BatchScorerProcessorTest, ImmediateScoringPublishesTheFrameAtOnceAfterTheHeldOnes) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 4;
  scorerSettings.keepRawOutputs = true;
  FeatureBatchScorerSettings settings;
  settings.posteriorTypes = {DECODING_SCORES, TIME_ALIGNMENT_SCORES};
  BatchFixture f(4, scorerSettings, settings);
  auto history = std::make_shared<ScorerFrameHistory>(8);
  f.context->setScorerFrameHistory(history);
  f.processor->receive(Numbered(0));
  auto urgent = Numbered(1);
  urgent->setImmediateScoring(1);
  f.processor->receive(urgent);
  EXPECT_EQ(f.published(), (std::vector<int64_t>{0, 1}));
  // Two separate evaluations of one row each show that the urgent frame did not join the held
  // batch.
  EXPECT_EQ(f.evaluator->evaluated, (std::vector<std::vector<float>>{{0}, {1}}));
  const auto decoding = urgent->scores(primitives::FeatureTypeT(), DECODING_SCORES);
  // With raw outputs kept, the shelf holds both forms of 1 + 10: the score 11.5 after
  // post-processing and the posterior 11 before it.
  EXPECT_EQ(decoding->getScore(1), 11.5f);
  EXPECT_EQ(decoding->posteriorsData()[1], 11.0f);
  // Only the decoding output is filled for an urgent frame; the other shelf is there but empty.
  EXPECT_EQ(urgent->scores(primitives::FeatureTypeT(), TIME_ALIGNMENT_SCORES)->numScores(), 0);
  EXPECT_FALSE(urgent->inBatch());
  EXPECT_EQ(urgent->scoredFeatures(0)[0], 1.0f);
  EXPECT_EQ(history->getHistory(0, 2).size(), 2u);

  // This fixture has a single output. Two indices therefore fail the count check, while the single
  // index 3 passes it and fails the range check.
  BatchFixture wrong(4, scorerSettings);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { wrong.scorer->scoreSingleFrame({}, {0, 1}); }),
                       "assertion \"posteriorTypes.size() == mDnnEvaluator->numOutputs()\" failed"));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { wrong.scorer->scoreSingleFrame({}, {3}); }),
            "Unexpected score output index 3, the expected range is between 0 and 2: 0 - DECODING_SCORES, 1 - "
            "TIME_ALIGNMENT_SCORES, 2 - ATTENTION_EMBEDDING");
}

// Frame 0 is still held when the session ends, so it is scored and published first. The processor
// then asks for the end index, gets 41 from the sink, and sends the same payload again with the
// final scores.
TEST(BatchScorerProcessorTest, SessionEndHandShakeDeliversTheFinalScores) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 2;
  // Three final frames with a batch size of 2 are evaluated as 2 + 1, which is what pushed
  // records.
  scorerSettings.sessionEndFramePushCount = 3;
  BatchFixture f(2, scorerSettings, {}, true);
  f.processor->receive(Numbered(0));
  f.processor->receiveSessionEnd();
  EXPECT_EQ(f.sink->order, (std::vector<std::string>{"0", "session-end", "session-end"}));
  ASSERT_EQ(f.sink->sessionEnds.size(), 2u);
  // Both events carry the same object, so whoever kept the first one sees the final scores as
  // well.
  EXPECT_EQ(f.sink->sessionEnds[0], f.sink->sessionEnds[1]);
  EXPECT_EQ(f.sink->sessionEnds[0]->requests(), (SessionEndPayload::RequestMap{{"", {true}}}));
  EXPECT_EQ(f.evaluator->pushed, (std::vector<int>{2, 1}));
  // Each final frame holds its number in both columns, plus 0.5 from post-processing. The second
  // batch goes on at 102 instead of starting over.
  EXPECT_EQ(f.sink->sessionEnds[1]->finalScores(),
            (std::vector<std::vector<float>>{{100.5f, 100.5f}, {101.5f, 101.5f}, {102.5f, 102.5f}}));
}

TEST(BatchScorerProcessorTest, SessionEndFrameIndexMayComeFromAnotherThread) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 2;
  scorerSettings.sessionEndFramePushCount = 1;
  BatchFixture f(2, scorerSettings, {}, true);
  // The answer may come after the sink has returned from the first event, so the processor has to
  // wait for it, by default up to 10 seconds in this fixture.
  f.sink->answerFromThread = true;
  f.processor->receiveSessionEnd();
  // Joined before the checks, so the answering thread is finished with the payload and the sink
  // can be destroyed.
  f.sink->answering.join();
  ASSERT_EQ(f.sink->sessionEnds.size(), 2u);
  EXPECT_EQ(f.sink->sessionEnds[1]->sessionEndFrameIndex(), 41);
  EXPECT_EQ(f.sink->sessionEnds[1]->finalScores(), (std::vector<std::vector<float>>{{100.5f, 100.5f}}));
}

TEST(BatchScorerProcessorTest, SessionEndHandShakeTimesOutWithoutForwarding) {
  BatchScorerSettings scorerSettings;
  scorerSettings.sessionEndFramePushCount = 1;
  // A timeout of zero makes the wait give up at once, which keeps the test fast.
  BatchFixture f(2, scorerSettings, {}, true, std::chrono::milliseconds(0));
  f.sink->answerSessionEnd = false;
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  f.processor->receiveSessionEnd();
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(logger->has("Failed to get the session end frame index before timeout"));
  // Without an answer there is no second event, and no final frames are evaluated.
  EXPECT_EQ(f.sink->sessionEnds.size(), 1u);
  EXPECT_TRUE(f.evaluator->pushed.empty());
}

// A payload without the scored features breaks the stream. Frames held before it are given up
// unscored, the evaluator is reset, and the payload itself is published.
TEST(BatchScorerProcessorTest, PayloadWithoutTheFeatureTypeDropsHeldFramesAndPassesOn) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 4;
  BatchFixture f(4, scorerSettings);
  f.processor->receive(Numbered(0));
  f.processor->receive(Numbered(1));
  // This frame has index 2 and one channel but no features set on it.
  f.processor->receive(boost::make_shared<FramePayload>(2, 1));
  EXPECT_EQ(f.published(), (std::vector<int64_t>{2}));
  EXPECT_EQ(f.processor->heldFrames(), 0u);
  EXPECT_EQ(f.evaluator->resets, 1);
  for (int i = 3; i < 7; ++i) f.processor->receive(Numbered(i));
  EXPECT_EQ(f.published(), (std::vector<int64_t>{2, 3, 4, 5, 6}));
  // The first batch starts at frame 3, so nothing of frames 0 and 1 was left in the window.
  EXPECT_EQ(f.evaluator->evaluated, (std::vector<std::vector<float>>{{3, 4, 5, 6}}));
}

// Drives the scorer without a processor: the test fills the window itself and calls computeScores
// once for each frame.
TEST(BatchScorerTest, UpsamplingEvaluatesEverySkipPlusOnethRow) {
  auto evaluator = boost::make_shared<RecordingEvaluator>();
  auto source = boost::make_shared<BatchFeatureWindow>(5);
  BatchScorerSettings settings;
  settings.defaultSkipCount = 1;
  settings.keepRawOutputs = true;
  settings.maxBatchSize = 5;
  BatchScorer scorer({2}, 0, evaluator, {source}, settings);
  for (int i = 0; i < 5; ++i) source->pushFrame(*Numbered(i)->channelFeature(primitives::FeatureTypeT(), 0));
  // The mode is chosen before the first computeScores call, because that call evaluates the whole
  // batch.
  scorer.setUpsamplingMode(UPSAMPLING_DEFAULT_SKIP);
  std::vector<float> decoding;
  std::vector<float> raw;
  for (int i = 0; i < 5; ++i) {
    // Only the first of these five calls runs the evaluator; each later call moves on to the next
    // row of the finished batch.
    scorer.computeScores();
    decoding.push_back(scorer.getScoreShelf()->getScore(0));
    raw.push_back(scorer.getScoreShelf()->posteriorsData()[0]);
  }
  EXPECT_EQ(evaluator->evaluated, (std::vector<std::vector<float>>{{0, 2, 4}}));
  // Rows 1 and 3 were not evaluated and repeat the row before them. Five rows with a skip of 1
  // need three evaluations.
  EXPECT_EQ(decoding, (std::vector<float>{0.5f, 0.5f, 2.5f, 2.5f, 4.5f}));
  EXPECT_EQ(raw, (std::vector<float>{0, 0, 2, 2, 4}));
  EXPECT_EQ(scorer.getScoreShelf()->getUpsamplingMode(), UPSAMPLING_DEFAULT_SKIP);
  // The shelf now stands at the last row, so column 1 is 4 + 10 + 0.5. There are two columns,
  // which makes index 2 the first invalid one.
  EXPECT_EQ(scorer.getScoreShelf()->getScoresColumn(1), (std::vector<float>{14.5f}));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { scorer.getScoreShelf()->getScoresColumn(2); }),
                       "assertion \"idx < mSize\" failed"));
  // The window holds five rows, so six is the smallest size that must be refused.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { scorer.runBatch(6); }),
                       "assertion \"rowSize <= mBatchSize\" failed"));
  EXPECT_EQ(ThrownText<std::logic_error>([&] { scorer.setUpsamplingMode(7); }), "Invalid upsampling mode: 7");
  // These settings give no number of final frames, and final scores cannot be computed without
  // one.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { scorer.computeFinalScores(); }),
                       "assertion \"mSessionEndFramePushCount > 0\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { reducedBatchSize(0, 1); }),
                       "assertion \"batchSize > 0\" failed"));
}

TEST(BatchScorerTest, ConstructionChecks) {
  auto source = boost::make_shared<BatchFeatureWindow>(2);
  struct Case {
    std::vector<int> dims;
    int index;
    int maxBatch;
    const char* text;
  };
  // The evaluator has one output in each case. The empty width list also differs from that number,
  // but it is reported as empty because that check comes first.
  for (const Case& c : {Case{{2}, 1, 2, "mDecodingScoresIndex >= 0 && mDecodingScoresIndex < mDnnEvaluator->numOutputs()"},
                        Case{{2}, 0, 0, "mMaxBatchSize != 0"}, Case{{}, 0, 2, "mInitialOutputDims.size() != 0"},
                        Case{{2, 2}, 0, 2, "mInitialOutputDims.size() == mDnnEvaluator->numOutputs()"}}) {
    BatchScorerSettings settings;
    settings.maxBatchSize = c.maxBatch;
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                           BatchScorer(c.dims, c.index, boost::make_shared<RecordingEvaluator>(), {source}, settings);
                         }),
                         std::string("assertion \"") + c.text + "\" failed"))
        << c.text;
  }
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { PerFrameDnnPosteriors(0, nullptr, 2); }),
                       "assertion \"data && size > 0\" failed"));
  FeatureBatchScorerSettings settings;
  // An interval of zero is refused. The 255 ms tried afterwards give 25 frames, so a part of a
  // frame is dropped.
  settings.batchScorerResetIntervalMsec = 0;
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 2;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { BatchFixture(2, scorerSettings, settings); }),
                       "assertion \"mBatchScorerResetIntervalMsec > 0\" failed"));
  settings.batchScorerResetIntervalMsec = 255;
  EXPECT_EQ(BatchFixture(2, scorerSettings, settings).processor->batchScorerResetIntervalFrames(), 25);
}

TEST(BatchScorerProcessorTest, BuildersMakeThePlainAndTheForwardingProcessor) {
  BatchScorerSettings scorerSettings;
  scorerSettings.maxBatchSize = 2;
  scorerSettings.sessionEndFramePushCount = 1;
  FeatureBatchScorerSettings settings;
  settings.initializeFrameCount = 1;
  // Both builders are set up in each round, but only the chosen one builds, so the two processors
  // never share a scorer or an evaluator.
  for (const bool forwarding : {false, true}) {
    auto evaluator = boost::make_shared<RecordingEvaluator>();
    auto source = boost::make_shared<BatchFeatureWindow>(2);
    auto scorer = boost::make_shared<BatchScorer>(std::vector<int>{2}, 0, evaluator,
                                                  std::vector<boost::shared_ptr<BatchFeatureSource>>{source}, scorerSettings);
    auto context = makeDefaultRecognitionContext();
    FeatureBatchScorerProcessorBuilder plain({source}, scorer, context, context->getFrameModel(), settings);
    FeatureBatchScorerForwardingProcessorBuilder forwarder({source}, scorer, context, context->getFrameModel(), settings);
    const auto processor = forwarding ? forwarder.build() : plain.build();
    EXPECT_EQ(processor->getName(), "FeatureBatchWindowScorer");
    EXPECT_EQ(processor->getScorer(), scorer);
    // The scorer given to the builder serves both as scorer and as source of the final scores.
    EXPECT_EQ(processor->getFinalScoresProvider(), scorer);
    auto sink = boost::make_shared<OrderSink>();
    processor->addObserver(sink);
    // Frames 0 and 1 fill a batch and frame 2 stays held. Both variants publish it at the session
    // end; what differs is the hand-shake after it.
    for (int i = 0; i < 3; ++i) processor->receive(Numbered(i));
    processor->receiveSessionEnd();
    // One warm-up frame; only the forwarding variant answers the hand-shake.
    EXPECT_EQ(sink->order, forwarding ? (std::vector<std::string>{"1", "2", "session-end", "session-end"})
                                      : (std::vector<std::string>{"1", "2"}))
        << forwarding;
  }
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
