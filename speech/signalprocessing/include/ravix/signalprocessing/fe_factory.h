// The front-end factories: for one recogniser, the chain from pushed audio
// to the features its models read, appended to the front-end pipeline:
// upsampler and frame extractor, monitors, the feature maker of each
// configured feature type, then the use case's transform processor builder.
// One function, buildFrontend, picks the use case from the configuration.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "ravix/config/config_set.h"
#include "ravix/signalprocessing/frame_extractor.h"
#include "ravix/signalprocessing/transform_processor_builders.h"
#include "ravix_export.h"

namespace ravix {

// What a factory's build gives: the main pipeline, or for speaker id a
// pipeline and context of the factory's own, and the front-end kind
// (0 ASR, 1 speaker id, 3 whisper, 4 language id, 5 feature extraction,
// 6 end-to-end speaker id).
struct RAVIX_API FrontendResult {
  PipelinePtr pipeline;
  PipelinePtr ownPipeline;
  ContextPtr ownContext;
  int32_t kind = -1;
};

// A whole recognition's audio as one frame of float samples, published at
// the end of the session (it feeds the batch MFCC processor).
class RAVIX_API BatchAudioToFrameProcessor : public Processor<AudioPayloadPtr, FramePayloadPtr>,
                                             public FeatureTypeBase {
 public:
  explicit BatchAudioToFrameProcessor(ContextPtr context);

 protected:
  // "assertion \"mSamples.size() == payload->channelCount()\" failed" for a
  // payload of another channel count than the first.
  void process(AudioPayloadPtr payload) override;
  void processSessionEnd() override;

 private:
  std::vector<std::vector<int16_t>> mSamples;
};

class RAVIX_API FeFactory {
 public:
  FeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context,
            int32_t frameValue1, int32_t frameValue2, bool featureInput, boost::shared_ptr<const ConfigSet> second);
  virtual ~FeFactory();
  virtual void build(FrontendResult& result) = 0;

  // Creates the maker of a feature type from the current configuration,
  // appends it (after what it needs ahead of it) and returns it;
  // std::logic_error "unsupported feature extractor" for other kinds.
  FeatureMakerPtr createFeatureMaker(const primitives::FeatureTypeT& type, Pipeline& pipeline, ContextPtr context);

 protected:
  // The first output's input dimension is the maker's, each further
  // output's the previous one's output dimension.
  static void propagateDimensions(const FeatureMakerPtr& maker, const TransformList& outputs);
  // The frame extractor of a front-end file's framing, then the node wrapper
  // of its feature type (set to DEFAULT), which is returned.
  FeatureMakerPtr appendFrontEndFile(const FeConfigProvider& fe, bool integerEnergy);
  // "FE feature type 'MLP' requires the filepath to the dnn-rt mlp file."
  // without a network in the second configuration or a path in the first.
  void requireMlpNetwork(const FeFactoryConfigProvider& provider) const;
  // The arbitration settings and channel count from the second configuration.
  void readSecondConfiguration(DeviceArbitrationConfig* arbitration, int32_t* channels) const;

  PipelinePtr mPipeline;
  PipelinePtr mOwnPipeline;
  ConfigProviderPtr mConfigProvider;
  int32_t mDigitalSilence;
  ContextPtr mContext;
  ContextPtr mOwnContext;
  int32_t frameValue1;
  int32_t frameValue2;
  bool mFeatureInput;
  boost::shared_ptr<const ConfigSet> mSecondConfiguration;
};

class RAVIX_API AsrFeFactory : public FeFactory {
 public:
  // Registers the provider under its feature type and, for a configuration
  // set naming "fe.multiple_fe_filepath", each secondary configuration of
  // that manifest ("Secondary fe.type config: <type> is defined multiple times.").
  AsrFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context,
               int32_t frameValue1, int32_t frameValue2, bool featureInput,
               boost::shared_ptr<const ConfigSet> second, bool asrOption);
  void build(FrontendResult& result) override;
  const std::map<primitives::FeatureTypeT, FeatureMakerPtr>& featureMakers() const { return mFeatureMakers; }

 private:
  void buildFramingSection();

  primitives::FeatureTypeT mPrimaryType;
  std::map<primitives::FeatureTypeT, boost::shared_ptr<const ConfigSet>> mConfigSets;
  std::map<primitives::FeatureTypeT, ConfigProviderPtr> mProviders;
  std::map<primitives::FeatureTypeT, FeatureMakerPtr> mFeatureMakers;
  FrameExtractorOptionsMap mRecords;
  bool mAsrOption;
};

class RAVIX_API WhisperFeFactory : public FeFactory {
 public:
  WhisperFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context,
                   int32_t frameValue1, int32_t frameValue2, boost::shared_ptr<const ConfigSet> second);
  void build(FrontendResult& result) override;

 private:
  WhisperConfig mWhisperConfig;
};

class RAVIX_API SpeakerIdFeFactory : public FeFactory {
 public:
  SpeakerIdFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context,
                     int32_t frameValue1, int32_t frameValue2, boost::shared_ptr<const ConfigSet> second);
  void build(FrontendResult& result) override;

 private:
  boost::shared_ptr<SpeakerIdCommonConfigComponents> mComponents;
};

class RAVIX_API LanguageIdFeFactory : public FeFactory {
 public:
  LanguageIdFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context);
  void build(FrontendResult& result) override;

 private:
  LanguageIdConfig mLanguageIdConfigProvider;
};

class RAVIX_API FeatureExtractionFeFactory : public FeFactory {
 public:
  FeatureExtractionFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence,
                             ContextPtr context, int32_t frameValue1, int32_t frameValue2);
  void build(FrontendResult& result) override;

 private:
  FeatureExtractionConfig mConfig;
};

namespace e2e_speakerid {

class RAVIX_API E2ESpeakerIdFeFactory : public FeFactory {
 public:
  E2ESpeakerIdFeFactory(PipelinePtr pipeline, ConfigProviderPtr provider, int32_t digitalSilence, ContextPtr context,
                        boost::shared_ptr<const ConfigSet> second);
  void build(FrontendResult& result) override;

 private:
  E2ESpeakerIdConfig mE2ESpeakerIdConfigProvider;
};

}  // namespace e2e_speakerid

// The front end of a recogniser: "assertion \"pipeline\" failed" without a
// pipeline, "assertion \"useCases <= 1\" failed" when the configuration
// enables more than one use case; none gives the ASR front end.
RAVIX_API void buildFrontend(FrontendResult& result, const PipelinePtr& pipeline,
                             const ConfigProviderPtr& configurationProvider, int32_t frameValue1,
                             int32_t frameValue2, bool featureInput, int32_t digitalSilence, const ContextPtr& context,
                             const boost::shared_ptr<const ConfigSet>& secondConfiguration, bool asrOption);

}  // namespace ravix
