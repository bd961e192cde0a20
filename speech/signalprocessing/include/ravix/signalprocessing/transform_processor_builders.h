// After a front-end factory has appended framing and the feature maker, a
// transform processor builder appends what turns raw features into the
// features a use case consumes: channel normalisation, feature generators,
// frame stackers, matrix and affine transforms and the gatekeepers. One
// builder per use case; the common steps and the frame stacker factory
// (which completes, orders and checks the stacking configurations) are the
// base's.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ravix/config/config_providers.h"
#include "ravix/core/pipeline.h"
#include "ravix/signalprocessing/adaptation_feature_generators.h"
#include "ravix/signalprocessing/frame_stacker_processor.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

using PipelinePtr = boost::shared_ptr<Pipeline>;
using ConfigProviderPtr = boost::shared_ptr<const FeFactoryConfigProvider>;
using TransformList = std::vector<boost::shared_ptr<FeatureTransformProcessor>>;
using FeatureMakerPtr = boost::shared_ptr<FeatureGeneratorProcessor>;
using FeatureMakerMap = std::map<primitives::FeatureTypeT, FeatureMakerPtr>;

class RAVIX_API TransformProcessorBuilder : public FeatureTypeBase {
 public:
  // The source is the processor the factory appended last (a feature maker,
  // or a frame-history starter for fed features; may be null); the builder's
  // feature type F is the source's, DEFAULT when it has none.
  TransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                            boost::shared_ptr<ProcessorBase> source, bool digitalSilence, TransformList& outputs);
  ~TransformProcessorBuilder() override;

  // Appends the use case's processors; errors are exceptions.
  virtual void build() = 0;
  virtual void buildChannelNormProcessor();

  const std::vector<FrameStackerConfig>& frameStackerConfigs() const { return stackerConfigs_; }

 protected:
  void buildLfbeOutOfRangeNotifier();
  // The frame stacker factory.
  void buildFrameStackers();
  void buildGatekeepers();
  // A channel normaliser from settings, with `source` as its generator.
  void appendChannelNorm(const ChannelNormSettings& settings, const std::string& name, const FeatureMakerPtr& source);
  void appendGlobalChannelNorm(const GlobalMeanVarNormConfig& settings, const FeatureMakerPtr& source);
  // The source when it is a feature maker.
  FeatureMakerPtr sourceMaker() const;
  void addFrameStackerConfig(const FrameStackerConfig& config) { stackerConfigs_.push_back(config); }
  // "LFBE_DEEP_COPY" of F's features to `target`.
  void appendDeepCopier(const primitives::FeatureTypeT& target);

  PipelinePtr pipeline_;
  ContextPtr context_;
  ConfigProviderPtr provider_;
  boost::shared_ptr<ProcessorBase> source_;
  bool digitalSilence_;
  std::vector<FrameStackerConfig> stackerConfigs_;
  TransformList& outputs_;
};

class RAVIX_API AsrTransformProcessorBuilder : public TransformProcessorBuilder {
 public:
  AsrTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                               boost::shared_ptr<ProcessorBase> source, bool digitalSilence, TransformList& outputs);
  void build() override;

 private:
  bool adaptiveLfbe() const;

  AdaptationConfig adaptation_;
};

class RAVIX_API SpeakerIdTransformProcessorBuilder : public TransformProcessorBuilder {
 public:
  // The feature makers by type; the DEFAULT one is the source.
  SpeakerIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                     FeatureMakerMap makers, bool digitalSilence, TransformList& outputs);
  void build() override;
  void buildChannelNormProcessor() override;

 private:
  FeConfigProviderPtr feProvider(const primitives::FeatureTypeT& type) const;
  FeatureMakerPtr maker(const primitives::FeatureTypeT& type) const;

  boost::shared_ptr<SpeakerIdCommonConfigComponents> mComponents;
  std::unique_ptr<SpeakerIdIVectorExtractionConfigProvider> ivector_;
  FeatureMakerMap makers_;
};

// Whisper and language identification share one shape.
class RAVIX_API UseCaseTransformProcessorBuilder : public TransformProcessorBuilder {
 public:
  void build() override;
  void buildChannelNormProcessor() override;

 protected:
  UseCaseTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                   boost::shared_ptr<ProcessorBase> source, bool digitalSilence, TransformList& outputs,
                                   FeConfigProviderPtr useCaseProvider,
                                   boost::shared_ptr<FrameStackerConfig> useCaseStacker,
                                   const primitives::FeatureTypeT& copyTarget, std::string channelNormName);

 private:
  FeConfigProviderPtr useCaseProvider_;
  boost::shared_ptr<FrameStackerConfig> useCaseStacker_;
  primitives::FeatureTypeT copyTarget_;
  std::string channelNormName_;
};

class RAVIX_API WhisperTransformProcessorBuilder : public UseCaseTransformProcessorBuilder {
 public:
  WhisperTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                   boost::shared_ptr<ProcessorBase> source, bool digitalSilence, TransformList& outputs);

 private:
  WhisperTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                   boost::shared_ptr<ProcessorBase> source, bool digitalSilence, TransformList& outputs,
                                   const WhisperConfig& config);
};

class RAVIX_API LanguageIdTransformProcessorBuilder : public UseCaseTransformProcessorBuilder {
 public:
  LanguageIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                      boost::shared_ptr<ProcessorBase> source, bool digitalSilence,
                                      TransformList& outputs);

 private:
  LanguageIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                      boost::shared_ptr<ProcessorBase> source, bool digitalSilence,
                                      TransformList& outputs, const LanguageIdConfig& config);
};

class RAVIX_API FeatureExtractionTransformProcessorBuilder : public TransformProcessorBuilder {
 public:
  FeatureExtractionTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                             boost::shared_ptr<ProcessorBase> source, bool digitalSilence,
                                             TransformList& outputs);
  void build() override;
  void buildChannelNormProcessor() override;

 private:
  FeConfigProviderPtr defaultProvider_;
};

class RAVIX_API E2ESpeakerIdTransformProcessorBuilder : public TransformProcessorBuilder {
 public:
  E2ESpeakerIdTransformProcessorBuilder(PipelinePtr pipeline, ContextPtr context, ConfigProviderPtr provider,
                                        FeatureMakerPtr featureMaker, bool digitalSilence, TransformList& outputs);
  void build() override;
  void buildChannelNormProcessor() override;
  // The stacking of the TD, DEFAULT or TI model, completed in place.
  void prepareFrameStackerConfig(const primitives::FeatureTypeT& type);

 private:
  FeConfigProviderPtr providerOf(const primitives::FeatureTypeT& type) const;
  void buildGlobalChannelNormProcessor(const primitives::FeatureTypeT& type);

  E2ESpeakerIdConfig config_;
  FeatureMakerPtr featureMaker_;
};

}  // namespace ravix
