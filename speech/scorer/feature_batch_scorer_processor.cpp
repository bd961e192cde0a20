/*
 * Collects feature frames into one window per channel, runs the network over a window at a time
 * and publishes the payloads with their scores. A frame's rows go into the sources and its payload
 * into mFramePayloadBuffer, and the two must stay in step, because scoreBatch pairs row f with the
 * payload at the front of the buffer. framesSinceReset_ and recentFrames_ track the warm-up after
 * a reset, and the audio backlog steers the batch size and upsampling mode. The forwarding variant
 * adds a final scoring step at session end.
 */
#include "ravix/scorer/feature_batch_scorer_processor.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/primitives/audio_payload.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/session_end_payload.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr uint32_t kNoBacklogThreshold = 0xffffffffu;
constexpr int kUsecPerMsec = 1000;

int checkedWindowSize(int size) {
  if (size <= 0) throw std::runtime_error("Scorer batch size must be greater than 0");
  return size;
}

// A negative setting gives the largest 32-bit value, so fallback then needs a backlog above
// 4294967295 samples. Otherwise 500 msec at 16 samples per msec gives 8000. A result of 0 is
// special: chooseBatchSizeAndMode then picks fallback whatever the backlog.
uint32_t backlogThresholdSamples(int64_t msec, const RavixRecognitionFrameModel& model) {
  if (msec < 0) return kNoBacklogThreshold;
  return static_cast<uint32_t>(static_cast<uint64_t>(msec) * model.modelSamplesPerMsec());
}

// A value of -1 passes through unchanged. Any other value must be positive, and the division drops
// a remainder shorter than one frame.
int resetIntervalFrames(int mBatchScorerResetIntervalMsec) {
  if (mBatchScorerResetIntervalMsec == -1) return -1;
  RAVIX_ASSERT(mBatchScorerResetIntervalMsec > 0);
  return mBatchScorerResetIntervalMsec / FeatureBatchScorerProcessor::kFrameDurationMsec;
}

}  // namespace

// ---- batch window

BatchFeatureWindow::BatchFeatureWindow(int windowSize) : size_(checkedWindowSize(windowSize)) {}

// The matrix is allocated when the first frame arrives, which fixes the column count; later frames
// must have the same dimension until reset releases the storage. The caller must not push into a
// full window.
void BatchFeatureWindow::pushFrame(const kaldi::VectorBase<float>& features) {
  RAVIX_ASSERT(filled_ < size_);
  if (features_.empty()) features_.allocate(size_, features.Dim());
  RAVIX_ASSERT(features.Dim() == features_.numCols());
  std::copy(features.Data(), features.Data() + features.Dim(), features_.row(filled_));
  ++filled_;
}

// Rows still held are lost, so they have to be scored before the size changes.
void BatchFeatureWindow::resize(int windowSize) {
  size_ = checkedWindowSize(windowSize);
  reset();
}

// The row is copied out, so the caller can push it back into this same window, as onSessionEnd
// does for padding.
kaldi::Vector<float> BatchFeatureWindow::lastRow() const {
  RAVIX_ASSERT(filled_ > 0);
  kaldi::Vector<float> row(features_.numCols());
  std::copy(features_.row(filled_ - 1), features_.row(filled_ - 1) + features_.numCols(), row.Data());
  return row;
}

// The view points into the window's matrix without copying, so it must not be used once reset has
// released the storage.
boost::shared_ptr<MatrixRows> BatchFeatureWindow::getFrameView(int i) {
  RAVIX_ASSERT(i >= 0 && i < filled_);
  return boost::make_shared<MatrixRows>(MatrixRows{features_.row(i), 1, features_.numCols(), features_.stride()});
}

int BatchFeatureWindow::reset() {
  features_.release();
  filled_ = 0;
  return size_;
}

// With 5 rows held and n = 2, the view starts at row 3 and covers rows 3 and 4.
MatrixRows BatchFeatureWindow::newestRows(int n) {
  RAVIX_ASSERT(n > 0 && n <= filled_);
  return MatrixRows{features_.row(filled_ - n), n, features_.numCols(), features_.stride()};
}

// ---- processor

FeatureBatchScorerProcessor::FeatureBatchScorerProcessor(std::shared_ptr<RecognitionContext> context,
                                                         std::vector<boost::shared_ptr<BatchFeatureWindow>> sources,
                                                         boost::shared_ptr<BatchScorer> scorer,
                                                         const RavixRecognitionFrameModel& frameModel,
                                                         FeatureBatchScorerSettings settings)
    : FeatureScorerProcessorAbc("FeatureBatchWindowScorer", std::move(context), true), mScorer(std::move(scorer)),
      mSources(std::move(sources)), mFrameModel(frameModel), mSettings(std::move(settings)),
      upsamplingBacklogThreshold_(backlogThresholdSamples(mSettings.fallbackBacklogThresholdMsec, mFrameModel)),
      resetIntervalFrames_(resetIntervalFrames(mSettings.batchScorerResetIntervalMsec)) {
  RAVIX_ASSERT(mScorer);
  RAVIX_ASSERT(!mSources.empty());
  RAVIX_ASSERT(mSettings.initializeFrameCount >= 0);
  // Starting from the scorer's own batch size means no resize is due until chooseBatchSizeAndMode
  // has picked a different one.
  dynamicBatchSize_ = mScorer->batchSize();
}

// The first source can stand for the others because pushFeatures adds one row to each of them. A
// full window is not partial; process scores it as soon as it fills.
bool FeatureBatchScorerProcessor::holdsPartialBatch() const {
  const int held = mSources.front()->framesHeld();
  return held > 0 && held < mSources.front()->windowSize();
}

void FeatureBatchScorerProcessor::process(PayloadPtr payload) {
  const primitives::FeatureTypeT& type = mScorer->featureType();
  if (!payload->hasFeature(type)) {
    if (holdsPartialBatch()) dropHeldFrames();
    publish(std::move(payload));
    return;
  }
  // The request is honoured once the warm-up is complete, because resetNetwork needs a full set of
  // recent frames to replay. With initializeFrameCount 0 both sides are 0 and the test passes.
  if (payload->isResetRequested(type) && framesSinceReset_ == mSettings.initializeFrameCount) {
    resetNetwork(*payload);
  }
  if (payload->immediateScoring() != 0) {
    scoreImmediately(payload);
    return;
  }
  // This has to come before pushFeatures, since the windows can change size only while they are
  // empty.
  if (!firstBatch_ && mScorer->dynamicBatching()) resizeSourcesBetweenBatches();
  pushFeatures(*payload);
  mFramePayloadBuffer.push_back(payload);
  if (mSources.front()->full()) {
    scoreBatch(mSources.front()->windowSize());
  } else if (payload->scoreNow(type)) {
    scorePartialBatch();
  }
}

void FeatureBatchScorerProcessor::pushFeatures(const FramePayload& payload) {
  RAVIX_ASSERT(payload.getChannelCount() >= static_cast<int32_t>(mSources.size()));
  for (size_t i = 0; i < mSources.size(); ++i) {
    const auto features = payload.channelFeature(mScorer->featureType(), static_cast<int32_t>(i));
    RAVIX_ASSERT(features);
    mSources[i]->pushFrame(*features);
  }
}

void FeatureBatchScorerProcessor::scorePartialBatch() {
  if (holdsPartialBatch()) scoreBatch(mSources.front()->framesHeld());
}

// Buffer, scorer and sources are emptied together so that rows and payloads stay paired. With
// framesSinceReset_ at 0, the next frames scored in batches count as warm-up until
// initializeFrameCount is reached.
void FeatureBatchScorerProcessor::dropHeldFrames() {
  mFramePayloadBuffer.clear();
  mScorer->reset();
  for (const auto& source : mSources) source->reset();
  firstBatch_ = true;
  framesSinceReset_ = 0;
}

void FeatureBatchScorerProcessor::resetNetwork(const FramePayload& payload) {
  // Held frames are scored before the reset, so that they are evaluated with the old network state
  // and enter recentFrames_, from which the warm-up is taken.
  scorePartialBatch();
  mScorer->reset();
  util::logMessage(util::LOG_INFO, "Resetting the network at frame [ " + std::to_string(payload.frameIndex()) + "].");
  mFramePayloadBuffer.assign(recentFrames_.begin(), recentFrames_.end());
  recentFrames_.clear();
  if (mFramePayloadBuffer.size() != static_cast<size_t>(mSettings.initializeFrameCount)) {
    throwRuntimeErrorAt("After clearing out the batches, we should have exactly the initialize num frames in the buffer",
                        __FILE__, __LINE__);
  }
  // The count must be 0 before the replay: scoreBatch then treats these frames as owed warm-up and
  // does not publish them a second time.
  framesSinceReset_ = 0;
  // The loop needs its own copy because scoreBatch pops payloads from mFramePayloadBuffer
  // meanwhile. With 5 frames and a window of 4, the loop scores 4 and the call after it scores the
  // remaining one.
  const std::vector<PayloadPtr> warmUp(mFramePayloadBuffer.begin(), mFramePayloadBuffer.end());
  for (const auto& frame : warmUp) {
    pushFeatures(*frame);
    if (mSources.front()->full()) scoreBatch(mSources.front()->windowSize());
  }
  scorePartialBatch();
}

// A size chosen while one batch was scored is applied here, once no rows or payloads are held,
// since resize discards a window's content.
void FeatureBatchScorerProcessor::resizeSourcesBetweenBatches() {
  if (!mFramePayloadBuffer.empty() || mSources.front()->framesHeld() != 0) return;
  if (dynamicBatchSize_ == mScorer->batchSize()) return;
  mScorer->setBatchSize(dynamicBatchSize_);
  for (const auto& source : mSources) source->resize(dynamicBatchSize_);
}

// The batch size is only stored, to be applied between batches, while the upsampling mode goes to
// the scorer at once; callers therefore run this before the network. Without buffer information
// the size stays at the current window and the backlog counts as 0.
void FeatureBatchScorerProcessor::chooseBatchSizeAndMode(const FramePayload& oldest) {
  uint64_t backlog = 0;
  dynamicBatchSize_ = mSources.front()->windowSize();
  const auto& audio = oldest.originalAudio();
  if (audio && audio->bufferInfo()) {
    backlog = static_cast<uint64_t>(std::max<int64_t>(0, audio->bufferInfo()->getBacklogSamples()));
    // At 16 samples per msec, an lfrFrameCount of 3 and frames of 10000 usec, one batch frame
    // spans 16 * 3 * 10 = 480 samples. A backlog of 2000 then gives a batch of 4, capped by
    // maxBatchSize, and a backlog of 400 gives 1. The lower bound of 1 prevents a division by
    // zero.
    const uint32_t perBatchFrame = std::max<uint32_t>(
        1u, mFrameModel.modelSamplesPerMsec() * mFrameModel.lfrFrameCount() * (mFrameModel.frameLengthUsec() / kUsecPerMsec));
    dynamicBatchSize_ =
        backlog < perBatchFrame
            ? 1
            : static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(mScorer->maxBatchSize()), backlog / perBatchFrame));
  }
  int mode = UPSAMPLING_DISABLED;
  if (mSettings.scoreUpsamplingEnabled) {
    mode = (upsamplingBacklogThreshold_ == 0 || upsamplingBacklogThreshold_ < backlog) ? UPSAMPLING_FALLBACK_SKIP
                                                                                       : UPSAMPLING_DEFAULT_SKIP;
  }
  mScorer->setUpsamplingMode(mode);
}

// Keeps a sliding window of the last initializeFrameCount scored payloads for resetNetwork to
// replay.
void FeatureBatchScorerProcessor::rememberScored(const PayloadPtr& payload) {
  if (mSettings.initializeFrameCount == 0) return;
  recentFrames_.push_back(payload);
  while (recentFrames_.size() > static_cast<size_t>(mSettings.initializeFrameCount)) recentFrames_.pop_front();
}

// The first argument is the number of payloads to take from the buffer, the second the number of
// window rows to run. They differ when onSessionEnd has padded the window.
void FeatureBatchScorerProcessor::scoreBatch(int frames, int rows) {
  RAVIX_ASSERT(!mFramePayloadBuffer.empty());
  const int totalFramesAvailable = static_cast<int>(mFramePayloadBuffer.size());
  RAVIX_ASSERT(frames <= totalFramesAvailable);
  chooseBatchSizeAndMode(*mFramePayloadBuffer.front());
  const int64_t startUsec = util::threadCpuTimeUsec();
  mScorer->runBatch(rows);
  mScorer->setBatchPos(mScorer->batchSize() - 1);
  const int64_t elapsedUsec = std::max<int64_t>(0, util::threadCpuTimeUsec() - startUsec);
  getContext()->addScoringStatistics(static_cast<uint64_t>(elapsedUsec / kUsecPerMsec), static_cast<uint64_t>(frames));
  RAVIX_ASSERT(!mScorer->done());
  const int owed = mSettings.initializeFrameCount - framesSinceReset_;
  // With initializeFrameCount 10, 8 frames since the reset and a batch of 4, two frames are still
  // owed: rows 0 and 1 are warm-up and stay unpublished, rows 2 and 3 are published.
  const int warmUp = owed > 0 ? std::min(frames, owed) : 0;
  framesSinceReset_ += warmUp;
  for (int f = 0; f < frames; ++f) {
    RAVIX_ASSERT(!mFramePayloadBuffer.empty());
    const PayloadPtr payload = mFramePayloadBuffer.front();
    mFramePayloadBuffer.pop_front();
    if (f >= warmUp) publishFrame(payload, f, f == frames - 1);
    rememberScored(payload);
  }
  // The fill is cleared after the loop because publishFrame still reads the scored rows from the
  // sources.
  for (const auto& source : mSources) source->clearFill();
  firstBatch_ = false;
}

void FeatureBatchScorerProcessor::publishFrame(const PayloadPtr& payload, int row, bool last) {
  for (size_t i = 0; i < mSources.size(); ++i) {
    const TwoDimArray<float>& m = mSources[i]->getFeatureMatrix();
    recordScoredFeatures(*payload, FeatureRowView{static_cast<size_t>(m.numCols()), m.row(row)}, static_cast<int32_t>(i));
  }
  std::vector<boost::shared_ptr<ShallowScoreShelf>> shelves;
  for (int j = 0; j < mScorer->numOutputs(); ++j) shelves.push_back(mScorer->shelfAt(j, row));
  attachShelves(*payload, shelves);
  // The flag is true while more frames of the same batch follow; the last one carries false, like
  // a frame scored on its own.
  payload->setInBatch(!last);
  publish(payload);
}

void FeatureBatchScorerProcessor::attachShelves(FramePayload& payload,
                                                const std::vector<boost::shared_ptr<ShallowScoreShelf>>& shelves) {
  const primitives::FeatureTypeT& type = mScorer->featureType();
  const std::vector<int>& mPosteriorTypes = mSettings.posteriorTypes;
  const std::vector<std::vector<boost::shared_ptr<ShallowScoreShelf>>> scoreShelves{shelves};
  const size_t i = 0;
  // Shelves and posterior types are matched by position, so the scorer must deliver them in the
  // configured order.
  RAVIX_ASSERT(scoreShelves[i].size() == mPosteriorTypes.size());
  for (size_t j = 0; j < mPosteriorTypes.size(); ++j) {
    const auto& shelf = shelves[j];
    payload.addScoreShelf(shelf, type, mPosteriorTypes[j], "");
    if (mPosteriorTypes[j] != DECODING_SCORES) continue;
    if (shelf->posteriorsData()) {
      getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(boost::make_shared<PerFrameDnnPosteriors>(
          static_cast<uint64_t>(payload.frameIndex()), shelf->posteriorsData(), shelf->numScores())));
    }
    const auto& history = getContext()->getScorerFrameHistory();
    // Restricting this to the default feature type keeps scorers of other feature streams from
    // writing into the same history.
    if (history && type == primitives::FeatureTypeT()) {
      history->saveHistory(static_cast<uint64_t>(payload.frameIndex()),
                           static_cast<ScoreUpsamplingMode>(shelf->getUpsamplingMode()));
    }
  }
}

// A frame that must not wait for its batch: what is held goes first, then
// the frame is evaluated on its own and published at once.
void FeatureBatchScorerProcessor::scoreImmediately(const PayloadPtr& payload) {
  scorePartialBatch();
  chooseBatchSizeAndMode(*payload);
  RAVIX_ASSERT(payload->getChannelCount() >= static_cast<int32_t>(mSources.size()));
  // The features are copied into one-row matrices, so this frame bypasses the windows and the
  // payload buffer and does not count towards framesSinceReset_ or recentFrames_.
  FeatureMatrices rows;
  for (size_t i = 0; i < mSources.size(); ++i) {
    const auto features = payload->channelFeature(mScorer->featureType(), static_cast<int32_t>(i));
    RAVIX_ASSERT(features);
    auto row = boost::make_shared<kaldi::Matrix<float>>(1, features->Dim());
    std::copy(features->Data(), features->Data() + features->Dim(), row->RowData(0));
    rows.push_back(row);
    recordScoredFeatures(*payload, FeatureRowView{static_cast<size_t>(features->Dim()), features->Data()},
                         static_cast<int32_t>(i));
  }
  attachShelves(*payload, mScorer->scoreSingleFrame(rows, mSettings.posteriorTypes));
  payload->setInBatch(false);
  publish(payload);
}

// Held frames are scored in a full window: every source repeats its last
// row, so a network that looks across the batch sees the frames it would
// see in any other batch.
void FeatureBatchScorerProcessor::onSessionEnd() {
  if (!mFramePayloadBuffer.empty()) {
    for (const auto& source : mSources) {
      const kaldi::Vector<float> last = source->lastRow();
      while (!source->full()) source->pushFrame(last);
    }
    // With a window of 8 and 5 frames held, rows 5 to 7 are copies of row 4: the network runs over
    // 8 rows, but 5 payloads are taken from the buffer.
    scoreBatch(static_cast<int>(mFramePayloadBuffer.size()), mSources.front()->windowSize());
  }
  mScorer->reset();
  for (const auto& source : mSources) source->reset();
  firstBatch_ = true;
  framesSinceReset_ = 0;
  // Cleared so that a reset in the next session cannot replay frames of this one.
  recentFrames_.clear();
  RAVIX_ASSERT(mFramePayloadBuffer.empty());
}

// ---- forwarding processor

FeatureBatchScorerForwardingProcessor::FeatureBatchScorerForwardingProcessor(
    std::shared_ptr<RecognitionContext> context, std::vector<boost::shared_ptr<BatchFeatureWindow>> sources,
    boost::shared_ptr<BatchScorer> scorer, const RavixRecognitionFrameModel& frameModel,
    FeatureBatchScorerSettings settings, std::chrono::system_clock::duration timeout)
    : FeatureBatchScorerProcessor(std::move(context), std::move(sources), std::move(scorer), frameModel,
                                  std::move(settings)),
      timeout_(timeout) {}

// The base class goes first, so held frames are scored before the final scores are computed. The
// payload is published before the wait, because this thread then blocks until the frame index is
// there or the time runs out.
void FeatureBatchScorerForwardingProcessor::onSessionEnd() {
  FeatureBatchScorerProcessor::onSessionEnd();
  if (scorer()->getSessionEndFramePushCount() == 0) return;
  const auto sessionEnd = boost::make_shared<SessionEndPayload>();
  sessionEnd->requests()[""] = std::vector<bool>{true};
  publishEvent(boost::any(sessionEnd));
  onSessionEndPayload(sessionEnd);
}

// With no frames to push at session end, the payload is simply forwarded. After a timeout the
// error is logged and no event with final scores follows.
void FeatureBatchScorerForwardingProcessor::onSessionEndPayload(const boost::shared_ptr<SessionEndPayload>& sessionEnd) {
  if (scorer()->getSessionEndFramePushCount() == 0) {
    publishEvent(boost::any(sessionEnd));
    return;
  }
  if (!sessionEnd->waitForSessionEndFrameIndex(std::chrono::system_clock::now() + timeout_)) {
    util::logMessage(util::LOG_ERROR, "Failed to get the session end frame index before timeout");
    return;
  }
  scorer()->computeFinalScores();
  sessionEnd->finalScores() = scorer()->finalScores();
  publishEvent(boost::any(sessionEnd));
}

}  // namespace ravix
