// The processor that fills the one-dimensional window of a compiled-network
// scorer frame by frame and, once it is full, scores it on one frame in
// (skip + 1), attaching the shelf to that frame; and the builders that make
// window, scorer and processor from the compiled-network configuration.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/gmm_scorer_builders.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/scorer/tvm_scorer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TvmFeatureScorerProcessor : public FeatureScorerProcessorAbc {
 public:
  static const std::string NAME;  // "TvmFeatureScorer"
  TvmFeatureScorerProcessor(std::shared_ptr<RecognitionContext> context, boost::shared_ptr<ScorerAbc> scorer,
                            boost::shared_ptr<OneDimensionalSlidingFeatureWindow> window, uint32_t skipFrameCount);
  boost::shared_ptr<ScorerAbc> getScorer() override { return mScorer; }

 protected:
  // "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\"
  // failed" for a payload of several channels.
  void process(PayloadPtr payload) override;
  void onSessionEnd() override;

 private:
  void attachScores(FramePayload& payload);

  boost::shared_ptr<ScorerAbc> mScorer;
  boost::shared_ptr<OneDimensionalSlidingFeatureWindow> mWindow;
  uint32_t mSkipFrameCount;
  uint32_t mFrameCounter = 0;
};

// "cnn" makes the plain scorer, "crnn" the recurrent one with its decoder
// count registered under "default" and every LSTM state input; any other
// type fails with "Invalid TVM scorer type: <type>".
class RAVIX_API TvmFeatureScorerBuilder : public ScorerBuilder {
 public:
  TvmFeatureScorerBuilder(TvmScorerConfig config, boost::shared_ptr<OneDimensionalSlidingFeatureWindow> window,
                          boost::shared_ptr<TvmRtPoolBase> pool, boost::shared_ptr<VectorDump> inputDump,
                          boost::shared_ptr<VectorDump> outputDump)
      : config_(std::move(config)), window_(std::move(window)), pool_(std::move(pool)),
        inputDump_(std::move(inputDump)), outputDump_(std::move(outputDump)) {}
  boost::shared_ptr<ScorerAbc> build() override;

 private:
  TvmScorerConfig config_;
  boost::shared_ptr<OneDimensionalSlidingFeatureWindow> window_;
  boost::shared_ptr<TvmRtPoolBase> pool_;
  boost::shared_ptr<VectorDump> inputDump_;
  boost::shared_ptr<VectorDump> outputDump_;
};

// What the processor reads of the scorer configuration beyond the
// compiled-network record.
struct TvmProcessorSettings {
  // The default skip count with score upsampling on, else 0.
  uint32_t skipFrameCount = 0;
  // Held in samples; -1 when unset.
  int64_t fallbackBacklogThreshold = -1;
};

class RAVIX_API TvmFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  TvmFeatureScorerProcessorBuilder(TvmScorerConfig config, TvmProcessorSettings settings,
                                   std::shared_ptr<RecognitionContext> context, boost::shared_ptr<TvmRtPoolBase> pool,
                                   boost::shared_ptr<VectorDump> inputDump, boost::shared_ptr<VectorDump> outputDump)
      : config_(std::move(config)), settings_(settings), context_(std::move(context)), pool_(std::move(pool)),
        inputDump_(std::move(inputDump)), outputDump_(std::move(outputDump)) {}
  // "Fallback upsampling not implemented for TVM scorer." when the fallback
  // backlog threshold is set.
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  TvmScorerConfig config_;
  TvmProcessorSettings settings_;
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<TvmRtPoolBase> pool_;
  boost::shared_ptr<VectorDump> inputDump_;
  boost::shared_ptr<VectorDump> outputDump_;
};

}  // namespace ravix
