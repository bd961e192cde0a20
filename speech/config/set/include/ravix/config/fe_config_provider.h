// The front-end configuration file: one JSON object with the feature type
// and the framing, mel filter-bank, cepstrum, normalisation and STFT
// sections, read on request into the records the front-end builders use.
// Relative paths inside the file resolve against its directory.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "kaldi/feat/feature-window.h"
#include "ravix/config/fe_config_records.h"
#include "ravix/config/json_config_parser.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API AcousticConfigConstants {
  static const char* FeType() { return "fe.type"; }
  static const char* AudioAnalysisConfig() { return "audio_analysis_config"; }
  static const char* MelFbankConfig() { return "mel_fbank_config"; }
  static const char* CepConfig() { return "cep_config"; }
  static const char* FeatConfig() { return "feat_config"; }
  static const char* StftConfig() { return "stft_config"; }
};

// The framing settings of a framing object ("assertion \"!!json\" failed"
// for null).
RAVIX_API FrameExtractorConfig parseFrameExtractorConfig(const JsonPtr& json);
RAVIX_API kaldi::FrameExtractionOptions toFrameExtractionOptions(const FrameExtractorConfig& config);

class RAVIX_API FeConfigProvider {
 public:
  // "assertion \"!configDir.empty()\" failed" for an empty directory.
  FeConfigProvider(JsonPtr json, std::string configDir);

  // Each fails "assertion \"mJson->hasObjectMember(AcousticConfigConstants::<Section>())\" failed"
  // when its section is missing.
  primitives::FeatureTypeT readFeType() const;
  primitives::FeatureTypeT getFeatureType() const { return readFeType(); }
  FrameExtractorConfig readAudioAnalysisConfig() const;
  WarpedMelConfig readMelFbankConfig() const;
  CepstralConfig readCepConfig() const;
  // The normalisation record; the range file, when it cannot be read, is
  // logged ("Cannot load file as JSON: <path>") and left out.
  ChannelNormSettings readFeatConfig() const;
  GlobalMeanVarNormConfig readGlobalMeanVarNormConfig() const;
  // From "stft_config" ("fe.stft.*", defaults as the configuration set's).
  StftConfig readStftConfig() const;
  bool hasSection(const std::string& name) const { return mJson->hasMember(name); }

  const JsonPtr& json() const { return mJson; }
  const std::string& configDir() const { return mConfigDir; }

 private:
  JsonPtr section(const char* name, const char* constant) const;

  JsonPtr mJson;
  std::string mConfigDir;
};

using FeConfigProviderPtr = boost::shared_ptr<const FeConfigProvider>;

// Null for a null JSON object.
RAVIX_API FeConfigProviderPtr makeFeConfigProvider(const JsonPtr& json, const std::string& configDir);

// The CMS-range object ("out-of-bounds-cms-ranges" with "lower-cms-limit"
// and "upper-cms-limit") of a range file's JSON.
RAVIX_API std::shared_ptr<const config::ConfigData> cmsRangesFromJson(const Json& json);

// One front-end file per feature type.
class RAVIX_API FeatureExtractionConfigProvider {
 public:
  using Map = std::map<primitives::FeatureTypeT, FeConfigProviderPtr>;
  FeatureExtractionConfigProvider() = default;
  explicit FeatureExtractionConfigProvider(Map providers) : mMultiFeConfigProvider(std::move(providers)) {}
  // "assertion \"it != mMultiFeConfigProvider.end()\" failed" for a type without a file.
  FeConfigProviderPtr getFeConfigProvider(const primitives::FeatureTypeT& type) const;
  const Map& providers() const { return mMultiFeConfigProvider; }

 private:
  Map mMultiFeConfigProvider;
};

}  // namespace ravix
