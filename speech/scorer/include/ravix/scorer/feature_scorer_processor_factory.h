// What a pipeline builder asks for a scorer processor: it fills the
// factory with what the scorer needs and the factory picks the processor
// builder of the configured scorer kind.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>

#include "ravix/config/config_providers.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/models/ivector_converter.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/scorer/acoustic_model_provider.h"
#include "ravix/scorer/dnnrt_scorer_builders.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/feature_stream.h"
#include "ravix/scorer/tvm_rt_env.h"
#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeatureScorerProcessorFactory {
 public:
  // The acoustic-model provider may be empty: only the toolkit, flat and
  // quantised mixture kinds need it.
  FeatureScorerProcessorFactory(std::shared_ptr<const ScorerConfigProvider> configProvider,
                                std::shared_ptr<AdaptationAcousticModelProvider> amProvider,
                                std::shared_ptr<RecognitionContext> context, primitives::FeatureTypeT featureType);

  // The processor of the configured kind. Engine assertions for a missing
  // provider ("assertion \"mAmProvider\" failed") and for a network-runtime
  // i-vector kind without its settings; "Unknown scorer type configured."
  // for a kind outside the table.
  boost::shared_ptr<FeatureScorerProcessorAbc> createProcessor();

  // Kind "dnnrt-ivector", or "dnnrt" with both i-vector settings.
  bool useDnnrtIVector(const ScorerTypeConfig& kind) const;

  // The i-vector input of the network-runtime kinds: allowed for those kinds
  // only, with neither the vector nor the settings empty (engine
  // assertions). The initial statistics are only held, for the i-vector
  // update processor.
  void setDnnrtIVectorParams(boost::shared_ptr<const std::vector<float>> iVector,
                             boost::shared_ptr<const DnnRtIVectorScorerSettings> dnnrtIVectorScorerConfig,
                             boost::shared_ptr<const IVectorStats> initialIVectorStats);
  // The stream the i-vector route made; empty otherwise.
  const boost::shared_ptr<FeatureStream>& iVectorStream() const { return mIVectorStream; }
  const boost::shared_ptr<const IVectorStats>& initialIVectorStats() const { return mInitialIVectorStats; }

  // Where the network-runtime kinds load their networks (the model set's
  // models); the disk by default.
  void setDnnRtSource(boost::shared_ptr<DnnRtSource> source) { mDnnRtSource = std::move(source); }
  // Network-runtime scorers keep their raw outputs on the frames.
  void setPublishScores(bool publish) { mPublishScores = publish; }

  // Where the compiled-network kind takes its model's pool of runtimes
  // (the model caches' shared pool); a pool of its own by default.
  using TvmPoolSource = std::function<boost::shared_ptr<TvmRtPoolBase>(const TvmScorerConfig&)>;
  void setTvmPoolSource(TvmPoolSource source) { mTvmPoolSource = std::move(source); }

  // The dumps of the last createProcessor: made for the default feature
  // type when their switch is on, empty otherwise.
  const boost::shared_ptr<VectorDump>& featureDump() const { return mFeatureDump; }
  const boost::shared_ptr<VectorDump>& outputDump() const { return mOutputDump; }

 private:
  // No channel arrangements are configured: the plain keys' index.
  static constexpr int kArrangementIdx = -1;

  void createDumps();
  boost::shared_ptr<FeatureScorerProcessorAbc> createIVectorProcessor();
  boost::shared_ptr<FeatureScorerProcessorAbc> createDnnRtProcessor(
      const DnnRtScorerSettings& settings, DnnRtScorerConfig config,
      std::vector<boost::shared_ptr<FeatureStream>> featureStreams);

  boost::shared_ptr<FeatureScorerProcessorAbc> createTvmProcessor();

  TvmPoolSource mTvmPoolSource;
  std::shared_ptr<const ScorerConfigProvider> mConfigProvider;
  std::shared_ptr<AdaptationAcousticModelProvider> mAmProvider;
  std::shared_ptr<RecognitionContext> mContext;
  boost::shared_ptr<const std::vector<float>> mIVector;
  boost::shared_ptr<const DnnRtIVectorScorerSettings> mDnnrtIVectorScorerConfig;
  boost::shared_ptr<const IVectorStats> mInitialIVectorStats;
  boost::shared_ptr<FeatureStream> mIVectorStream;
  boost::shared_ptr<DnnRtSource> mDnnRtSource;
  bool mPublishScores = false;
  primitives::FeatureTypeT mFeatureType;
  boost::shared_ptr<VectorDump> mFeatureDump;
  boost::shared_ptr<VectorDump> mOutputDump;
};

}  // namespace ravix
