// The DNN VAD: a small network run once per frame gives the speech
// posterior and, optionally, an endpointing and an acoustic embedding. The
// network looks ahead, so its answer for frame t is known once frame t + N
// has been fed: the VAD processor keeps the delay line, attaches the
// results to the delayed frame and publishes its VAD event.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/inference/inference.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {

class Pipeline;

// Output indices of a VAD calculation.
enum VadOutputIndex : int { eSpeechPosterior = 0, eEndpointingEmbedding = 1, eAcousticEmbedding = 2 };

using VadOutputMap = std::unordered_map<int, boost::shared_ptr<kaldi::Matrix<float>>>;

class RAVIX_API VadCalculator {
 public:
  virtual ~VadCalculator();
  // Clears the map, then stores every output the calculator produces.
  virtual void calculate(VadOutputMap& outputs, const FramePayloadPtr& payload) = 0;
  virtual void resetNetwork() = 0;
};

class RAVIX_API DnnVadCalculator : public VadCalculator {
 public:
  // Output tags by output index; an empty tag is an output not produced.
  // Every input component is fed the feature of its channel, or zeros.
  DnnVadCalculator(boost::shared_ptr<const inference::Network> network, boost::shared_ptr<inference::Context> evaluator,
                   std::map<std::string, boost::optional<int32_t>> componentToChannelMap,
                   std::vector<std::string> outputTags, const primitives::FeatureTypeT& inputFeatureType,
                   ContextPtr context, boost::shared_ptr<VectorDump> inDump, boost::shared_ptr<VectorDump> outDump);
  void calculate(VadOutputMap& outputs, const FramePayloadPtr& payload) override;
  void resetNetwork() override;

 private:
  boost::shared_ptr<const inference::Network> mNetwork;
  boost::shared_ptr<inference::Context> mEvaluator;
  std::map<std::string, boost::optional<int32_t>> mComponentToChannelMap;
  std::vector<std::string> mOutputTags;
  primitives::FeatureTypeT mInputFeatureType;
  ContextPtr mContext;
  boost::shared_ptr<VectorDump> mEpVadInDump;
  boost::shared_ptr<VectorDump> mEpVadOutDump;
};

class RAVIX_API VadProcessor : public FrontendProcessor {
 public:
  VadProcessor(boost::shared_ptr<VadCalculator> calculator, ContextPtr context, int32_t delay,
               const primitives::FeatureTypeT& inputFeatureType, boost::shared_ptr<VectorDump> epEmbeddingDump,
               boost::shared_ptr<VectorDump> acousticEmbeddingDump);

  size_t delayedFrames() const { return mDelayLine.size(); }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  // Feeds the newest frame N more times, so every buffered frame gets its
  // result, then resets the network.
  void onSessionEnd() override;

 private:
  void run(const FramePayloadPtr& payload);
  void attach(const FramePayloadPtr& delayed);

  boost::shared_ptr<VadCalculator> mCalculator;
  size_t mDelay;
  std::list<FramePayloadPtr> mDelayLine;
  primitives::FeatureTypeT mInputFeatureType;
  boost::shared_ptr<VectorDump> mEpEmbeddingDump;
  boost::shared_ptr<VectorDump> mAcousticEmbeddingDump;
  VadOutputMap mOutputs;
};

// The DNN VAD's configuration: the network's name in the model set, the
// input feature type's name (empty: the builder's default), the output
// tags and the recurrent state components.
struct RAVIX_API DnnVadConfig {
  std::string networkName;
  std::string featureTypeName;
  std::string speechPosteriorTag;
  std::string endpointingEmbeddingTag;
  std::string acousticEmbeddingTag;
  std::vector<std::string> recurrentInputs;
  std::vector<std::string> recurrentOutputs;
};

struct RAVIX_API VadConfig {
  int32_t mode = 0;  // VadMode: 0 energy, 1 dnn, 2 none
  boost::optional<DnnVadConfig> dnnVadConfig;
};

// What the VAD builder asks of the model set: a network by name and the
// mapping of its input components to channels.
class RAVIX_API VadModelSource {
 public:
  virtual ~VadModelSource();
  virtual boost::shared_ptr<const inference::Network> getNetwork(const std::string& name) const = 0;
  virtual std::map<std::string, boost::optional<int32_t>> getInputMapping() const = 0;
};

// Builds and appends the VAD processor for mode "dnn"; other modes build
// nothing (empty). Dumps are opened under the recognition id.
RAVIX_API boost::shared_ptr<VadProcessor> buildVadProcessor(const VadModelSource& modelSet, const VadConfig& config,
                                                            ContextPtr context,
                                                            const primitives::FeatureTypeT& defaultInputFeatureType,
                                                            int32_t delay, Pipeline* pipeline,
                                                            const VectorDumpSettings& dumps = VectorDumpSettings());

}  // namespace ravix
