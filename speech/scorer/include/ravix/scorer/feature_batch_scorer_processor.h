// The batch scorer processor: frame payloads are held until a batch of
// feature rows is full, the network scores the batch once, and every
// payload leaves, in order, with one shelf per network output. After a
// network reset the first frames only warm the network up and are not
// passed on; under audio backlog the next batch grows and the scorer
// evaluates only every (skip + 1)-th frame.
#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "ravix/scorer/batch_scorer.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

// A batch of feature rows filled from the top, one row per frame.
class RAVIX_API BatchFeatureWindow : public BatchFeatureSource {
 public:
  // Window size 0: "Scorer batch size must be greater than 0".
  explicit BatchFeatureWindow(int windowSize);

  void pushFrame(const kaldi::VectorBase<float>& features);
  int framesHeld() const { return filled_; }
  bool full() const { return filled_ == size_; }
  // The next frame goes to row 0 again.
  void clearFill() { filled_ = 0; }
  // A new window and fill limit; the rows held are dropped.
  void resize(int windowSize);
  // The last row pushed.
  kaldi::Vector<float> lastRow() const;

  const TwoDimArray<float>& getFeatureMatrix() override { return features_; }
  boost::shared_ptr<MatrixRows> getFrameView(int i) override;
  int windowSize() override { return size_; }
  int reset() override;
  MatrixRows newestRows(int n) override;

 private:
  int size_;
  int filled_ = 0;
  TwoDimArray<float> features_;
};

struct RAVIX_API FeatureBatchScorerSettings {
  bool scoreUpsamplingEnabled = false;
  // Milliseconds of backlog above which the fallback skip count is used;
  // negative when not configured.
  int64_t fallbackBacklogThresholdMsec = -1;
  // Frames after a network reset that only warm it up.
  int initializeFrameCount = 0;
  // Posterior type of each network output.
  std::vector<int> posteriorTypes{DECODING_SCORES};
  // Milliseconds between network resets; -1 when not configured.
  int batchScorerResetIntervalMsec = -1;
};

class RAVIX_API FeatureBatchScorerProcessor : public FeatureScorerProcessorAbc {
 public:
  static constexpr int kFrameDurationMsec = 10;

  FeatureBatchScorerProcessor(std::shared_ptr<RecognitionContext> context,
                              std::vector<boost::shared_ptr<BatchFeatureWindow>> sources,
                              boost::shared_ptr<BatchScorer> scorer, const RavixRecognitionFrameModel& frameModel,
                              FeatureBatchScorerSettings settings);

  boost::shared_ptr<ScorerAbc> getScorer() override { return mScorer; }
  boost::shared_ptr<FinalScoresProvider> getFinalScoresProvider() override { return mScorer; }
  size_t heldFrames() const { return mFramePayloadBuffer.size(); }
  int dynamicBatchSize() const { return dynamicBatchSize_; }
  uint32_t upsamplingBacklogThreshold() const { return upsamplingBacklogThreshold_; }
  int batchScorerResetIntervalFrames() const { return resetIntervalFrames_; }

 protected:
  void process(PayloadPtr payload) override;
  void onSessionEnd() override;

  const boost::shared_ptr<BatchScorer>& scorer() const { return mScorer; }

 private:
  bool holdsPartialBatch() const;
  void scorePartialBatch();
  // Publishes `frames` held frames from a network run over `rows` rows
  // (more at a flush, whose sources are padded).
  void scoreBatch(int frames, int rows);
  void scoreBatch(int frames) { scoreBatch(frames, frames); }
  void chooseBatchSizeAndMode(const FramePayload& oldest);
  void publishFrame(const PayloadPtr& payload, int row, bool last);
  void attachShelves(FramePayload& payload, const std::vector<boost::shared_ptr<ShallowScoreShelf>>& shelves);
  void scoreImmediately(const PayloadPtr& payload);
  void pushFeatures(const FramePayload& payload);
  void dropHeldFrames();
  void resetNetwork(const FramePayload& payload);
  void resizeSourcesBetweenBatches();
  void rememberScored(const PayloadPtr& payload);

  boost::shared_ptr<BatchScorer> mScorer;
  std::vector<boost::shared_ptr<BatchFeatureWindow>> mSources;
  std::list<PayloadPtr> mFramePayloadBuffer;
  RavixRecognitionFrameModel mFrameModel;
  FeatureBatchScorerSettings mSettings;
  uint32_t upsamplingBacklogThreshold_;
  int framesSinceReset_ = 0;
  bool firstBatch_ = true;
  int resetIntervalFrames_ = -1;
  int dynamicBatchSize_;
  // The last frames scored, fed again to warm the network up after a
  // reset requested mid-stream.
  std::deque<PayloadPtr> recentFrames_;
};

// Also hands the network's final frames to the stage that asks for them in
// the session-end payload.
class RAVIX_API FeatureBatchScorerForwardingProcessor : public FeatureBatchScorerProcessor {
 public:
  static constexpr std::chrono::seconds kFinalScoresTimeout{10};

  FeatureBatchScorerForwardingProcessor(std::shared_ptr<RecognitionContext> context,
                                        std::vector<boost::shared_ptr<BatchFeatureWindow>> sources,
                                        boost::shared_ptr<BatchScorer> scorer,
                                        const RavixRecognitionFrameModel& frameModel,
                                        FeatureBatchScorerSettings settings,
                                        std::chrono::system_clock::duration timeout = kFinalScoresTimeout);

 protected:
  void onSessionEnd() override;
  void onSessionEndPayload(const boost::shared_ptr<SessionEndPayload>& sessionEnd) override;

 private:
  std::chrono::system_clock::duration timeout_;
};

}  // namespace ravix
