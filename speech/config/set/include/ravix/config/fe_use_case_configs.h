// The use-case configurations of the front end: enrolment and adaptation,
// speaker identification (i-vector and end-to-end), whisper, language
// identification, feature extraction and device arbitration. Each is read
// from the JSON files a configuration key names; the front-end factories
// take from them the front-end files, the frame stackers and the
// transforms they assemble. Sections only the scorers and detectors read
// are kept as parsed JSON for their owners.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/config/fe_config_provider.h"
#include "ravix/config/fe_config_records.h"
#include "ravix_export.h"

namespace ravix {

// ---- i-vector extraction ----

struct RAVIX_API LfbeToMfccConfig {
  std::string lfbeToMfccTransformFilePath;
  std::string mfccTransformFilePath;
};

struct RAVIX_API IVectorExtractionConfig {
  enum Kind : int { GMM = 0, UBM_MFCC = 1, UBM_LFBE_LDA = 2 };
  IVectorExtractionConfig(int kind, std::string model, std::string tMatrix, int left, int right,
                          boost::shared_ptr<LfbeToMfccConfig> transforms);
  virtual ~IVectorExtractionConfig();
  int kind;
  std::string modelFilePath;
  std::string tMatrixFilePath;
  int stackLeftContext;
  int stackRightContext;
  boost::shared_ptr<LfbeToMfccConfig> lfbeToMfcc;
};

struct RAVIX_API UbmIVectorExtractionConfig : public IVectorExtractionConfig {
  UbmIVectorExtractionConfig(std::string model, std::string tMatrix, int left, int right,
                             boost::shared_ptr<LfbeToMfccConfig> transforms, int order, int window);
  int deltaFeaturesOrder;
  int deltaFeaturesWindow;
};

// The LDA transform with its cached dimensions.
struct RAVIX_API LdaTransform {
  kaldi::Matrix<float> matrix;
  int32_t numCols = 0;
  int32_t numRows = 0;
};

struct RAVIX_API UbmLfbeLdaIVectorExtractionConfig : public IVectorExtractionConfig {
  UbmLfbeLdaIVectorExtractionConfig(std::string model, std::string tMatrix, int left, int right,
                                    std::string transformPath);
  // std::runtime_error "Invalid transform path!" for an empty path, Kaldi's
  // reader errors, std::invalid_argument "The transform data is an empty
  // Matrix" for 0 rows or columns.
  static boost::shared_ptr<const LdaTransform> readLdaTransform(const std::string& path);
  std::string transformFilePath;
  // Read by the model-set code once the record is built.
  boost::shared_ptr<const LdaTransform> ldaTransform;
};

struct RAVIX_API GmmIVectorExtractionConfig : public IVectorExtractionConfig {
  GmmIVectorExtractionConfig(std::string model, std::string tMatrix, int left, int right,
                             boost::shared_ptr<LfbeToMfccConfig> transforms);
  std::string unused;
  std::string transitionFilePath;
  std::string ivectorMvnTransformFilePath;
  // The scorer model file type as written ("gmm", "gmm-map", ...).
  std::string gmmModelType;
  float utteranceDecayWeight = 1.0f;
  float frameDecayWeight = 1.0f;
  int enrollmentProfileECID = 0;
  int reserved = 0;
  // Of the adaptation file.
  std::string decayFrequency;
  float exponentialDecayWeight = 1.0f;
  bool useLatticeBasedStatsAcc = false;
};

// Paths resolve against `configDir`; "Unknown iVector extractor config type <name>".
RAVIX_API boost::shared_ptr<IVectorExtractionConfig> readIVectorExtractionConfig(const JsonPtr& json,
                                                                                const std::string& configDir);
RAVIX_API boost::shared_ptr<GmmIVectorExtractionConfig> readGmmIVectorExtractionConfig(const JsonPtr& json,
                                                                                      const std::string& configDir);

// Answers the i-vector extraction record by kind and the stacking it needs.
class RAVIX_API SpeakerIdIVectorExtractionConfigProvider {
 public:
  explicit SpeakerIdIVectorExtractionConfigProvider(boost::shared_ptr<IVectorExtractionConfig> config)
      : config_(std::move(config)) {}
  boost::shared_ptr<GmmIVectorExtractionConfig> getGmmIVectorExtractionConfig() const;
  boost::shared_ptr<UbmIVectorExtractionConfig> getUbmIVectorExtractionConfig() const;
  boost::shared_ptr<UbmLfbeLdaIVectorExtractionConfig> getUbmLfbeLdaIVectorExtractionConfig() const;
  // SPEAKER_ID frames, list mode: kind 1 widens the stacking to the delta
  // window, kind 2 takes the LDA contexts, any other kind stacks nothing.
  boost::shared_ptr<FrameStackerConfig> getFrameStackerConfig() const;

 private:
  boost::shared_ptr<IVectorExtractionConfig> config_;
};

// ---- enrolment and adaptation ----

struct RAVIX_API EnrollmentConfig {
  enum OpMode : uint32_t { ENROLLMENT_OFF = 0, BUILD_PROFILE = 1, USE_PROFILE = 2 };
  uint32_t opMode = ENROLLMENT_OFF;
  // 0 i-vector, 1 none.
  uint32_t strategy = 1;
  std::string runtimeConfigurationFile;
  std::string buildTimeConfigurationFile;
  std::string modelDirectory;
};

struct RAVIX_API AdaptationConfig {
  // "Can't specify number of top DNN posteriors to use without per-batch
  // updates!", "Bad adaptation frequency \"<f>\"; expecting utt or
  // batch+utt", "Number of top DNN posteriors to use must be positive!".
  AdaptationConfig(bool enabled, std::string frequency, boost::optional<int64_t> topPosteriors,
                   boost::shared_ptr<GmmIVectorExtractionConfig> extraction);
  bool enabled;
  std::string frequency;
  uint32_t numTopPosteriors = 0;
  boost::shared_ptr<GmmIVectorExtractionConfig> extraction;
};

// ---- speaker identification ----

enum SpeakerIdConfigType : int { SPEAKER_ID_BUILDTIME = 0, SPEAKER_ID_RUNTIME = 1, SPEAKER_ID_ALL = 2,
                                 SPEAKER_ID_UNKNOWN = 3 };
RAVIX_API SpeakerIdConfigType parseSpeakerIdConfigType(const std::string& name);

// The run-time records of speaker identification; paths are resolved.
struct RAVIX_API LdaMatrixTransformConfig {
  std::string ldaTransformMatrixFilePath;
};

struct RAVIX_API SpeakerIdScoringConfig {
  std::string pldaFilePath;
};

struct RAVIX_API SpeakerIdConfidenceConfig {
  static constexpr uint32_t kThresholdNotSet = 4294967295u;
  std::string confidenceDnnFilePath;
  std::string confidenceCmvnFilePath;
  uint32_t confidenceThresholdLow = kThresholdNotSet;
  uint32_t confidenceThresholdHigh = kThresholdNotSet;
  uint32_t confidenceModelVersion = 1;
};

struct RAVIX_API SpeakerIdCommonConfigComponents {
  SpeakerIdConfigType configType = SPEAKER_ID_UNKNOWN;
  // The acoustic-model (DEFAULT), VAD (SPEAKER_ID with VAD) and i-vector
  // (SPEAKER_ID) front ends.
  std::map<primitives::FeatureTypeT, FeConfigProviderPtr> feConfigProviders;
  // The acoustic-model scorer's stacking, then the VAD scorer's.
  boost::shared_ptr<FrameStackerConfig> amFrameStackerConfig;
  boost::shared_ptr<FrameStackerConfig> vadFrameStackerConfig;
  boost::shared_ptr<IVectorExtractionConfig> iVectorExtractionConfig;
  std::string globalIvectorMeanFilePath;
  // Run time only.
  boost::shared_ptr<LdaMatrixTransformConfig> ldaMatrixTransformConfig;
  boost::shared_ptr<SpeakerIdScoringConfig> speakerIdScoringConfig;
  boost::shared_ptr<SpeakerIdConfidenceConfig> speakerIdConfidenceConfig;
  // The scorer objects and the run-time and build-time sections.
  JsonPtr vadScoringJson;
  JsonPtr acousticScoringJson;
  JsonPtr runtimeJson;
  JsonPtr buildtimeJson;
  std::pair<uint64_t, uint64_t> mutableModelVersion{0, 0};
  // Every scorer, extraction and run-time record is set, the front ends are
  // there and the type is run time or all.
  bool isComplete() const;
};

// From the "speaker_id_all_config" document and the files it names.
RAVIX_API boost::shared_ptr<SpeakerIdCommonConfigComponents> readSpeakerIdCommonConfigComponents(
    const JsonPtr& json, const std::string& configDir);

struct RAVIX_API SpeakerIdCommonConfig {
  std::string path;
  boost::shared_ptr<SpeakerIdCommonConfigComponents> common;
  const boost::shared_ptr<SpeakerIdCommonConfigComponents>& getComponents() const { return common; }
};

// ---- end-to-end speaker identification ----

namespace e2e_speakerid {

// "text_independent" 0 ... "fusion_confidence" 6; std::out_of_range otherwise.
RAVIX_API int parseModelType(const std::string& name);

struct RAVIX_API WakewordConfig {
  int mModelType = 1;
  std::string mModelFilePath, mModelHash, mLocale, mInputLayerName, mOutputLayerName;
  int mLfrFrameCount = 0;
  std::string mMcid;
  int mWakewordSkipFrontFrame = 0;
  int mWakewordMaxFrameLength = 0;
  boost::shared_ptr<FrameStackerConfig> mFeatureStackerConfig;
};

struct RAVIX_API WakewordModel {
  std::string modelFilePath, modelHash, featureInputLayerName, weightInputLayerName, outputLayerName;
};

struct RAVIX_API WakewordSplitModelConfig {
  int mModelType = 1;
  std::vector<boost::shared_ptr<WakewordModel>> mModels;
  std::string mLocale;
  int mLfrFrameCount = 0;
  std::string mMcid;
  int mWakewordSkipFrontFrame = 0;
  int mWakewordMaxFrameLength = 0;
  int mBatchSize = 1;
  boost::shared_ptr<FrameStackerConfig> mFeatureStackerConfig;
};

struct RAVIX_API TextIndependentConfig {
  int mModelType = 0;
  std::string mModelFilePath, mModelHash, mLocale, mInputLayerName, mOutputLayerName;
  std::vector<std::string> mStateInputLayerNames, mStateOutputLayerNames;
  int mLfrFrameCount = 0;
  int mBatchSize = 0;
  int mRequiredFrameNum = 0;
  bool mAsyncMode = false;
  int mEouTimeoutMsec = -1;
  std::string mMcid;
  boost::shared_ptr<FrameStackerConfig> mFeatureStackerConfig;
};

}  // namespace e2e_speakerid

struct RAVIX_API VadScorerConfig {
  boost::shared_ptr<FrameStackerConfig> frameStacker;
  // The "vad_config" member, for the VAD's own reader.
  JsonPtr vadConfig;
  std::string normalisationFilePath;
  int mLfrFrameCount = 0;
  std::string mMcid;
};

namespace e2e_speakerid {

class RAVIX_API E2ESpeakerIdCommonConfigProvider {
 public:
  E2ESpeakerIdCommonConfigProvider(const JsonPtr& json, const std::string& configDir);

  const boost::shared_ptr<VadScorerConfig>& getVadScorerConfig() const { return mVadScorerConfig; }
  const boost::shared_ptr<WakewordConfig>& getWakewordConfig() const { return mWakewordConfig; }
  const boost::shared_ptr<WakewordSplitModelConfig>& getWakewordSplitModelConfig() const {
    return mWakewordSplitModelConfig;
  }
  const boost::shared_ptr<TextIndependentConfig>& getTextIndependentConfig() const { return mTextIndependentConfig; }
  const FeConfigProviderPtr& getWakewordFeConfigProvider() const { return mWakewordFeConfigProvider; }
  const FeConfigProviderPtr& getTextIndependentFeConfigProvider() const { return mTextIndependentFeConfigProvider; }
  const FeConfigProviderPtr& getVadFeConfigProvider() const { return mVadFeConfigProvider; }

 private:
  boost::shared_ptr<VadScorerConfig> mVadScorerConfig;
  boost::shared_ptr<WakewordConfig> mWakewordConfig;
  boost::shared_ptr<WakewordSplitModelConfig> mWakewordSplitModelConfig;
  boost::shared_ptr<TextIndependentConfig> mTextIndependentConfig;
  FeConfigProviderPtr mWakewordFeConfigProvider;
  FeConfigProviderPtr mTextIndependentFeConfigProvider;
  FeConfigProviderPtr mVadFeConfigProvider;
};

}  // namespace e2e_speakerid

struct RAVIX_API E2ESpeakerIdConfig {
  std::string path;
  uint32_t configType = SPEAKER_ID_UNKNOWN;
  boost::shared_ptr<e2e_speakerid::E2ESpeakerIdCommonConfigProvider> common;
  JsonPtr runtimeJson;
  bool hasProfileProperties = false;
  bool reuseCmvnStats = false;
  uint32_t minUtteranceCount = 0;
  const boost::shared_ptr<e2e_speakerid::E2ESpeakerIdCommonConfigProvider>& getCommonConfigProvider() const {
    return common;
  }
};

// ---- whisper, language identification, feature extraction ----

class RAVIX_API WhisperConfidenceConfig {
 public:
  using Thresholds = std::unordered_map<std::string, std::unordered_map<std::string, uint32_t>>;
  // From a whisper confidence document, with its checks.
  explicit WhisperConfidenceConfig(const Json& json);
  // The entry of (outer, inner), "default" standing in at either level;
  // std::invalid_argument "Invalid key to unordered_map with no default provided.".
  uint32_t getThreshold(const std::string& outer, const std::string& inner) const;

  bool valid = false;
  bool mUseEndOfSpeech = false;
  uint32_t mConfidenceFrameWindowSize = 0;
  uint32_t numberOfFramesDropped = 0;
  Thresholds mWhisperConfidenceThresholds;
  std::string mObjectTypeName;
  uint32_t objectTypeVersion = 0;
};

struct RAVIX_API WhisperConfig {
  bool enabled = false;
  // The front-end file, its stacking (from the acoustic scoring file) and
  // the documents the scorer and VAD read.
  FeConfigProviderPtr feConfigProvider;
  boost::shared_ptr<FrameStackerConfig> frameStackerConfig;
  JsonPtr acousticScoringJson;
  uint32_t lfrFrameCount = 1;
  JsonPtr vadJson;
  boost::shared_ptr<WhisperConfidenceConfig> confidence;
  bool built = false;
  const FeConfigProviderPtr& getFeConfigProvider() const { return feConfigProvider; }
  const boost::shared_ptr<FrameStackerConfig>& getFrameStackerConfig() const { return frameStackerConfig; }
};

struct RAVIX_API LanguageIdConfig {
  bool enabled = false;
  FeConfigProviderPtr feConfigProvider;
  boost::shared_ptr<FrameStackerConfig> frameStackerConfig;
  JsonPtr acousticScoringJson;
  JsonPtr confidenceJson;
  const FeConfigProviderPtr& getFeConfigProvider() const { return feConfigProvider; }
  const boost::shared_ptr<FrameStackerConfig>& getFrameStackerConfig() const { return frameStackerConfig; }
};

struct RAVIX_API FeatureExtractionConfig {
  bool enabled = false;
  FeatureExtractionConfigProvider providers;
};

// ---- device arbitration ----

struct RAVIX_API ArbitrationPercentileConfig {
  uint64_t audioLengthMsec = 1265;
  float foregroundPercentile = 0.9f;
  float backgroundPercentile = 0.1f;
};

struct RAVIX_API ArbitrationExperimentalFeaturesConfig {
  bool noiseCancellingSpectralEnergies = false;
};

struct RAVIX_API DeviceArbitrationConfig {
  bool enabled = false;
  // 1 percentile; 0 when arbitration is off.
  int algorithmType = 0;
  boost::shared_ptr<const ArbitrationPercentileConfig> percentile;
  boost::shared_ptr<const ArbitrationExperimentalFeaturesConfig> experimental;
  boost::optional<kaldi::FrameExtractionOptions> frameExtraction;
};

// From an arbitration file's JSON (enabled), with its checks.
RAVIX_API DeviceArbitrationConfig readDeviceArbitrationConfig(const Json& json);

}  // namespace ravix
