// Filter-bank (LFBE, FBE) and STFT features computed by the node graph's
// feature extractor, in the front end's processor chain under the name of
// the processor the node stands in for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ravix/config/config_providers.h"
#include "ravix/config/fe_config_provider.h"
#include "ravix/node/event_handler.h"
#include "ravix/node/feature_extractor.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"
#include "ravixconf/ConfigData.h"

namespace ravix {

// The front end's filter-bank settings.
struct RAVIX_API FilterbankSettings {
  std::string windowType = "povey";
  int32_t numBins = 23;
  int32_t lowFreq = 20;
  int32_t highFreq = 0;
  int32_t sampleRate = 16000;
  float frameLengthMilli = 25.0f;
  float frameShiftMilli = 10.0f;
  float preemphasisCoeff = 0.97f;
  bool removeDcOffset = true;
  bool roundToPowerOfTwo = true;
  bool useEnergy = false;
  float energyFloor = 0.0f;
  bool rawEnergy = true;
  float vtlnWarp = 1.0f;
};

// The front end's STFT settings; the feature type is one of the five STFT
// kinds (0 to 4).
struct RAVIX_API StftSettings {
  int32_t stftFeatureType = POWER;
  int32_t sampleRate = 16000;
  float frameLengthMilli = 25.0f;
  float logPowerFloor = 0.01f;
  bool useDcBin = false;
  bool useNyquistBin = false;
  bool addImaginaryDc = false;
  bool addImaginaryNyquist = false;
  bool roundToPowerOfTwo = true;
};

// The node's configuration: "lfbe" for LFBE, "fbe" otherwise, with
// "feature_type" only for a type other than DEFAULT.
RAVIX_API std::unique_ptr<config::ConfigData> makeFilterbankNodeConfig(const primitives::FeatureTypeT& kind,
                                                                       const primitives::FeatureTypeT& featureType,
                                                                       const FilterbankSettings& settings);
RAVIX_API std::unique_ptr<config::ConfigData> makeStftNodeConfig(const StftSettings& settings);

// "FeatureMakerLfbe", "FeatureMakerFbe" or "STFTFeatureGeneratorProcessor";
// any other kind: "Unsupported config type for feature extractor: <type>".
RAVIX_API std::string featureExtractorProcessorName(const primitives::FeatureTypeT& type);

class RAVIX_API NodeFeatureExtractorWrapperProcessor : public FeatureGeneratorProcessor {
 public:
  NodeFeatureExtractorWrapperProcessor(const std::string& name, ContextPtr context,
                                       const primitives::FeatureTypeT& type, int instrumentation,
                                       const config::ConfigData& nodeConfig);

  int32_t getFeatureDimension() const override { return featureDimension_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  void onFeatureTypeChanged() override;

 private:
  void announceStorageType();

  std::unique_ptr<node::Node> node_;
  node::EventHandlerLog logs_;
  node::EventHandler* changeStorageType_ = nullptr;
  int32_t featureDimension_ = 0;
  std::shared_ptr<primitives::FeatureTypeT> storageType_;
};

// The wrapper of an LFBE, FBE or STFT feature type from the front end's
// settings (the filter bank's for the first two, the STFT's for the third).
RAVIX_API boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> createNodeFeatureExtractorWrapper(
    ContextPtr context, const primitives::FeatureTypeT& type, int instrumentation,
    const FilterbankSettings& filterbank, const StftSettings& stft);

// The same from the configuration set's filter-bank and STFT settings, or
// from a front-end configuration file's.
RAVIX_API boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> createNodeFeatureExtractorWrapper(
    ContextPtr context, const primitives::FeatureTypeT& type, int instrumentation,
    const FeFactoryConfigProvider& provider);
RAVIX_API boost::shared_ptr<NodeFeatureExtractorWrapperProcessor> createNodeFeatureExtractorWrapper(
    ContextPtr context, const primitives::FeatureTypeT& type, int instrumentation, const FeConfigProvider& provider);

RAVIX_API FilterbankSettings filterbankSettingsFrom(const WarpedMelConfig& config);
RAVIX_API StftSettings stftSettingsFrom(const StftConfig& config);

}  // namespace ravix
