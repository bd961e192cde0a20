// The network-runtime ("dnnrt") scorer kinds: the scorer builder loads the
// network from its source, names its inputs and outputs, makes the
// inference context and the network evaluator and a batch scorer over one
// batch window per channel; the processor builder hands them to the batch
// scorer processor.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/scorer/batch_scorer.h"
#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/scorer/feature_batch_scorer_processor.h"
#include "ravix/scorer/gmm_scorer_builders.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix_export.h"

namespace ravix {

// The record of the network-runtime kinds with what the model's
// configuration says of its inputs and outputs.
struct RAVIX_API DnnRtScorerConfig {
  std::string modelFilePath;  // "scorer.model_filepath"
  float acousticScale = 1.0f;
  int32_t batchSize = 1;
  int32_t maxBatchSize = 1;
  bool dynamicBatching = false;
  bool upsamplingEnabled = false;
  uint32_t defaultSkipFrameCount = 0;
  uint32_t fallbackSkipFrameCount = 0;
  int32_t fallbackBacklogThreshold = -1;  // samples; -1 unset
  // "scorer.network_component_filepath", read; may be empty.
  boost::shared_ptr<const inference::NetworkConfig> networkComponentConfig;
  uint32_t initializeFrameCount = 0;
  bool softmaxOutput = true;
  int32_t sessionEndFramePushCount = 0;
  bool contextFlag = true;  // from the decoder type
  std::string inputName;    // the configured input name
  // The model's input mapping; a lone entry under "default" takes the
  // network's input name.
  std::map<std::string, DnnInputComponent> inputMapping{{"default", {true, 0}}};
  // The model's outputs and their posterior types.
  std::vector<std::string> outputNames;
  std::vector<int> posteriorTypes{DECODING_SCORES};
};

class RAVIX_API DnnRtFeatureScorerBuilder : public ScorerBuilder {
 public:
  DnnRtFeatureScorerBuilder(DnnRtScorerConfig config, std::vector<boost::shared_ptr<BatchFeatureWindow>> windows,
                            std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                            boost::shared_ptr<const std::vector<std::vector<float>>> priors,
                            boost::shared_ptr<DnnRtSource> source, primitives::FeatureTypeT featureType,
                            bool keepRawOutputs, boost::shared_ptr<VectorDump> inputDump,
                            boost::shared_ptr<VectorDump> outputDump);
  // "assertion \"mDnnRtSource\" failed" without a source.
  boost::shared_ptr<ScorerAbc> build() override;

 private:
  DnnRtScorerConfig config_;
  std::vector<boost::shared_ptr<BatchFeatureWindow>> windows_;
  std::vector<boost::shared_ptr<FeatureStream>> featureStreams_;
  boost::shared_ptr<const std::vector<std::vector<float>>> priors_;
  boost::shared_ptr<DnnRtSource> mDnnRtSource;
  primitives::FeatureTypeT featureType_;
  bool keepRawOutputs_;
  boost::shared_ptr<VectorDump> inputDump_;
  boost::shared_ptr<VectorDump> outputDump_;
};

class RAVIX_API DnnRtFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  DnnRtFeatureScorerProcessorBuilder(DnnRtScorerConfig config, std::shared_ptr<RecognitionContext> context,
                                     boost::shared_ptr<const std::vector<std::vector<float>>> priors,
                                     boost::shared_ptr<DnnRtSource> source,
                                     std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                                     primitives::FeatureTypeT featureType, bool keepRawOutputs,
                                     boost::shared_ptr<VectorDump> inputDump, boost::shared_ptr<VectorDump> outputDump);
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  DnnRtScorerConfig config_;
  std::shared_ptr<RecognitionContext> context_;
  RavixRecognitionFrameModel frameModel_;
  boost::shared_ptr<const std::vector<std::vector<float>>> priors_;
  boost::shared_ptr<DnnRtSource> source_;
  std::vector<boost::shared_ptr<FeatureStream>> featureStreams_;
  primitives::FeatureTypeT featureType_;
  bool keepRawOutputs_;
  boost::shared_ptr<VectorDump> inputDump_;
  boost::shared_ptr<VectorDump> outputDump_;
};

}  // namespace ravix
