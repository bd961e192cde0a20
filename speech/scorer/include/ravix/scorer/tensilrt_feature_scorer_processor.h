// The processor that scores a sliding window of frames with a runtime
// network scorer, optionally only every n-th frame, and attaches one shelf
// per network output to the frame payload; and the builders that make it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TensilRtFeatureScorerProcessor : public FeatureScorerProcessorAbc {
 public:
  TensilRtFeatureScorerProcessor(const std::string& name, std::shared_ptr<RecognitionContext> context,
                                 boost::shared_ptr<ScorerAbc> scorer,
                                 boost::shared_ptr<SlidingFirstOrderFeatureWindow> window, uint32_t skipFrameCount,
                                 uint32_t publishFrameCount);
  boost::shared_ptr<ScorerAbc> getScorer() override { return mScorer; }
  void setFeatureType(const primitives::FeatureTypeT& type) { mFeatureType = type; }

 protected:
  // "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\"
  // failed" for a payload of several channels.
  void process(PayloadPtr payload) override;
  void onSessionEnd() override;

 private:
  void attachScores(FramePayload& payload);

  boost::shared_ptr<ScorerAbc> mScorer;
  boost::shared_ptr<SlidingFirstOrderFeatureWindow> mWindow;
  uint32_t mSkipFrameCount;
  uint32_t mPublishFrameCount;
  uint32_t mFrameCounter = 0;
  primitives::FeatureTypeT mFeatureType;
};

// What the processor reads of the scorer configuration beyond the scorer's.
struct TensilRtProcessorSettings {
  uint32_t skipFrameCount = 0;
  uint32_t publishFrameCount = 0;
  // Held in samples; -1 when unset.
  int64_t fallbackBacklogThreshold = -1;
};

// Makes the plain scorer, or the recurrent form when the network
// configuration lists LSTM component pairs.
class RAVIX_API TensilRtFeatureScorerBuilder {
 public:
  TensilRtFeatureScorerBuilder(TensilRtScorerConfig config,
                               boost::shared_ptr<const inference::NetworkConfig> networkConfig,
                               boost::shared_ptr<SlidingFirstOrderFeatureWindow> window,
                               boost::shared_ptr<inference::Network> network, primitives::FeatureTypeT featureType)
      : config_(config), networkConfig_(std::move(networkConfig)), window_(std::move(window)),
        network_(std::move(network)), featureType_(std::move(featureType)) {}
  virtual ~TensilRtFeatureScorerBuilder();
  virtual boost::shared_ptr<ScorerAbc> build();

 private:
  TensilRtScorerConfig config_;
  boost::shared_ptr<const inference::NetworkConfig> networkConfig_;
  boost::shared_ptr<SlidingFirstOrderFeatureWindow> window_;
  boost::shared_ptr<inference::Network> network_;
  primitives::FeatureTypeT featureType_;
};

class RAVIX_API TensilRtFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  TensilRtFeatureScorerProcessorBuilder(TensilRtScorerConfig config, TensilRtProcessorSettings settings,
                                        std::shared_ptr<RecognitionContext> context,
                                        boost::shared_ptr<inference::Network> network,
                                        boost::shared_ptr<const inference::NetworkConfig> networkConfig,
                                        primitives::FeatureTypeT featureType)
      : config_(config), settings_(settings), context_(std::move(context)), network_(std::move(network)),
        networkConfig_(std::move(networkConfig)), featureType_(std::move(featureType)) {}
  // "Fallback upsampling not implemented for TensilRT scorer." when the
  // fallback backlog threshold is set.
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  TensilRtScorerConfig config_;
  TensilRtProcessorSettings settings_;
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<inference::Network> network_;
  boost::shared_ptr<const inference::NetworkConfig> networkConfig_;
  primitives::FeatureTypeT featureType_;
};

}  // namespace ravix
