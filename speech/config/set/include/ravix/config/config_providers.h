// The two interfaces through which the engine's factories obtain typed
// configuration records from a configuration set: front ends and their
// pipelines through the first, acoustic scorers through the second. The
// operations come with the records they return.
#pragma once

#include <stdexcept>
#include <string>

#include "ravix/config/fe_config_records.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/config/scorer_config_records.h"
#include "ravix_export.h"

namespace ravix {

struct ScorerTypeConfig;

class RAVIX_API FeFactoryConfigProvider {
 public:
  virtual ~FeFactoryConfigProvider();

  virtual MfccConfig getMfccConfig() const = 0;
  virtual PlpConfig getPlpConfig() const = 0;
  virtual WarpedMelConfig getWarpedMelConfig() const = 0;
  virtual StftConfig getStftConfig() const = 0;
  virtual CepstralConfig getCepstralConfig() const = 0;
  virtual FrameExtractorConfig getFrameExtractorConfig() const = 0;
  virtual EnergyVadConfig getEnergyVadConfig() const = 0;
  virtual primitives::FeatureTypeT getFeatureType() const = 0;
  // Null when the configuration has no channel normalisation.
  virtual boost::shared_ptr<const ChannelNormSettings> getChannelNormConfig() const = 0;
  virtual GlobalMeanVarNormConfig getGlobalMeanVarNormConfig() const = 0;
  virtual FrameStackerConfig getFrameStackerConfig() const = 0;
  // Empty for no transform.
  virtual std::string getFeatureTransformPath() const = 0;
  virtual std::string getAffineTransformPath() const = 0;
  virtual EnrollmentConfig getEnrollmentConfig() const = 0;
  virtual AdaptationConfig getAdaptationConfig() const = 0;
  virtual SpeakerIdCommonConfig getSpeakerIdCommonConfig() const = 0;
  virtual WhisperConfig getWhisperConfig() const = 0;
  virtual LanguageIdConfig getLanguageIdConfig() const = 0;
  virtual FeatureExtractionConfig getFeatureExtractionConfig() const = 0;
  virtual LfbeRangeConfig getLfbeRangeConfig() const = 0;
  virtual MlpConfig getMlpConfig() const = 0;
  virtual E2ESpeakerIdConfig getE2ESpeakerIdConfig() const = 0;
};

class RAVIX_API ScorerConfigProvider {
 public:
  virtual ~ScorerConfigProvider();

  // The arrangement index selects a channel arrangement's scorer model;
  // -1 is the plain keys'.
  // "scorer.model_filetype"; "unknown type: <value>" (std::logic_error).
  virtual ScorerTypeConfig getScorerType(int arrangementIdx) const = 0;
  virtual BasicScorerConfig getBasicScorerConfig(int arrangementIdx) const = 0;
  virtual ScorerDumpConfig getScorerDumpConfig() const = 0;
  // Batch size 1 (at most 12), the model path and acoustic scale only.
  virtual KaldiGmmScorerConfig getKaldiGmmScorerConfig() const = 0;
  virtual QuantizedGmmScorerConfig getQuantizedGmmScorerConfig() const = 0;
  virtual RavixGmmScorerConfig getRavixGmmScorerConfig() const = 0;
  virtual HierarchicalGmmScorerConfig getHierarchicalGmmScorerConfig() const = 0;
  virtual KaldiMlpScorerConfig getKaldiMlpScorerConfig() const = 0;
  // Providers without the network-runtime scorers refuse them.
  virtual DnnRtScorerSettings getDnnRtScorerConfig(int /*arrangementIdx*/) const {
    throw std::logic_error("DnnRt Feature scorer config has not been implemented.");
  }
  virtual DnnRtIVectorScorerSettings getDnnRtIVectorScorerConfig(int /*arrangementIdx*/) const {
    throw std::logic_error("DnnRt iVector Feature scorer config has not been implemented.");
  }
  // Providers without the runtime-network scorer refuse it.
  virtual TensilRtScorerSettings getTensilRtScorerConfig() const {
    throw std::logic_error("TensilRt Feature scorer config has not been implemented.");
  }
  // Providers without the compiled-network scorer refuse it.
  virtual TvmScorerSettings getTvmScorerConfig() const {
    throw std::logic_error("TVM Feature scorer config has not been implemented.");
  }
};

}  // namespace ravix
