// The records the front-end configuration operations return: filter-bank,
// cepstral, PLP and STFT settings, the energy voice-activity detector,
// channel and global normalisation, frame stacking, LFBE ranges and the
// MLP front end. Plain values; the configuration set and the front-end
// configuration file fill them, the front-end builders read them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ravix/primitives/feature_type.h"
#include "ravix/util/frame_extractor_config.h"
#include "ravix_export.h"
#include "ravixconf/ConfigData.h"

namespace ravix {

struct RAVIX_API MelBanksConfig {
  uint32_t numBins = 25;
  uint32_t lowFreq = 20;
  // 0 stands for the Nyquist frequency.
  uint32_t highFreq = 0;
};

struct RAVIX_API MfccConfig {
  MfccConfig(MelBanksConfig mel, FrameExtractorConfig frames, CepstralConfig cep)
      : melBanks(mel), frameExtractor(std::move(frames)), cepstral(cep) {}
  MelBanksConfig melBanks;
  FrameExtractorConfig frameExtractor;
  CepstralConfig cepstral;
};

struct RAVIX_API WarpedMelConfig {
  WarpedMelConfig(MelBanksConfig mel, float warp, FrameExtractorConfig frames, CepstralConfig cep)
      : melBanks(mel), vtlnWarp(warp), frameExtractor(std::move(frames)), cepstral(cep) {}
  MelBanksConfig melBanks;
  float vtlnWarp;
  FrameExtractorConfig frameExtractor;
  CepstralConfig cepstral;
};

struct RAVIX_API PlpConfig {
  PlpConfig(MelBanksConfig mel, float warp, FrameExtractorConfig frames, CepstralConfig cep, uint32_t lpc,
            float compress, float scale)
      : melBanks(mel),
        vtlnWarp(warp),
        frameExtractor(std::move(frames)),
        cepstral(cep),
        lpcOrder(lpc),
        compressFactor(compress),
        cepstralScale(scale) {}
  MelBanksConfig melBanks;
  float vtlnWarp;
  FrameExtractorConfig frameExtractor;
  CepstralConfig cepstral;
  uint32_t lpcOrder;
  float compressFactor;
  float cepstralScale;
};

// The STFT settings, checked when made.
struct RAVIX_API StftConfig {
  // An unknown feature type name throws STFTFeatureTypeException; the
  // other refusals are std::invalid_argument with the texts of the checks.
  StftConfig(FrameExtractorConfig frames, const std::string& featureTypeName, bool useDcBin, float logPowerFloor,
             bool useNyquistBin, bool addImaginaryDc, bool addImaginaryNyquist);
  FrameExtractorConfig frameExtractor;
  int32_t featureType;
  float logPowerFloor;
  bool useDcBin;
  bool useNyquistBin;
  bool addImaginaryDc;
  bool addImaginaryNyquist;
};

// The energy-VAD settings the range tracker reads.
struct RAVIX_API EnergyVadConfig {
  float minHunt = 0.03125f;
  float maxHunt = -0.5f;
  uint32_t minHysteresis = 2;
  uint32_t maxHysteresis = 3;
  float minRange = 17.0f;
  float lowPerMil = 400.0f;
  float highPerMil = 700.0f;
};

// Adaptive channel normalisation of one recogniser.
struct RAVIX_API ChannelNormSettings {
  std::string statisticsPath;
  // "out-of-bounds-cms-ranges" with its two limit arrays, or null.
  std::shared_ptr<const config::ConfigData> cmsRanges;
  bool doMeanNorm = true;
  bool doVarianceNorm = true;
  bool adaptNormStats = true;
  int32_t normWindowSize = 2147483647;
  uint32_t minFrames = 0;
  float statsTrimFrames = -1.0f;
  bool continuousNormEstimation = false;
  float decayWeight = -1.0f;
  float decayMinFrames = -1.0f;
  bool requireMinFramesToNorm = true;
  float minVariance = 1.0f;
  float maxVariance = 32.0f;
  int32_t featureDimension = 0;
  int32_t outOfBoundsTimeoutMins = 0;
  bool dynamicCmvnResetEnabled = false;
  bool dumpTransformedFeatures = false;
  std::string transformedFeaturesSaveDirectory;
};

// Fixed normalisation with global statistics.
struct RAVIX_API GlobalChannelNormSettings {
  std::string statisticsPath;
  float minVariance = 1.0f;
  float maxVariance = 32.0f;
  int32_t featureDimension = 0;
};
using GlobalMeanVarNormConfig = GlobalChannelNormSettings;

// Frame stacking: L + R + 1 frames of D values per stack.
struct RAVIX_API FrameStackerConfig {
  int32_t leftContext = 0;
  int32_t rightContext = 0;
  // History entries a frame needs before it is complete: L + R + 1.
  int32_t windowSize = 1;
  int32_t inputDimension = 0;
  primitives::FeatureTypeT featureType;
  // 0 stacks into one vector, 1 into a list of vectors.
  int32_t stackingDimension = 0;
};

// A stacker of L and R frames of the default type.
RAVIX_API FrameStackerConfig makeFrameStackerRecord(int32_t left, int32_t right, int32_t dimensions = 0,
                                                    int32_t stackingDimension = 0);

struct RAVIX_API LfbeRangeConfig {
  std::string rangeFilePath;
  uint32_t outOfBoundsTimeoutSeconds = 0;
};

struct RAVIX_API MlpConfig {
  std::string mlpFilePath;
  bool notKeyPhraseOrEventDecoder = true;
};

}  // namespace ravix
