// The configuration set of a model set: every declared parameter by dotted
// key, set from configuration-file lines and overrides, and read by typed
// key. Written only while the set is built; read from any thread afterwards.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/config/config_providers.h"
#include "ravix/config/forced_alignment_config.h"
#include "ravix/config/param.h"
#include "ravix/config/recognizer_config.h"
#include "ravix_export.h"

namespace ravix {

class ModelSetManifest;
struct SearchConfig;
namespace inference {
struct Network;
}

class RAVIX_API ConfigSet : public FeFactoryConfigProvider, public ScorerConfigProvider {
 public:
  // `configDir` resolves the file paths of overrides; `ignoreUnknownParams`
  // lets undeclared names pass with a warning.
  explicit ConfigSet(std::string configDir = std::string(), bool ignoreUnknownParams = false);
  ~ConfigSet() override;

  // A later declaration of the same name replaces the earlier one.
  void declareParam(std::shared_ptr<ParamAbc> param);
  // The old name must map to a declared one ("assertion \"mParamMap.count(newName) > 0\" failed").
  void addRenamedParam(const std::string& oldName, const std::string& newName);
  // When present, only the listed names can be set or read.
  void setParamFilter(boost::optional<std::set<std::string>> filter) { mParamFilter = std::move(filter); }

  // Sets a parameter from its text. The name is rewritten in place when it
  // is an old one, the value (with `fromOverrides`) by prepareOverrideText.
  // False for a name outside the filter; undeclared names throw "Unrecognized
  // parameter name in config file|overrides: <name>" unless unknown names are
  // ignored.
  bool setParamFromText(std::string& name, std::string& value, bool fromOverrides, const std::string& baseDirectory);

  // "Invalid parameter <key> queried" for an undeclared key, "Parameter
  // <key> not in parameter filter" for one outside the filter.
  std::shared_ptr<ParamAbc> getParam(const std::string& key) const;
  std::string getString(const std::string& key) const { return getParam(key)->paramAsString(); }
  uint32_t getUint(const std::string& key) const { return getParam(key)->paramAsUint(); }
  int32_t getInt(const std::string& key) const { return getParam(key)->paramAsInt(); }
  float getFloat(const std::string& key) const { return getParam(key)->paramAsFloat(); }
  std::string getFilePath(const std::string& key) const { return getParam(key)->paramAsFilepath(); }
  // The typed value of a parameter, looked up as getParam does; a
  // parameter of another value type fails "Parameter <name> does not hold
  // a value of the requested type".
  template <typename T>
  static void getParameterValue(T& out, const ConfigSet& configSet, const std::string& name) {
    const std::shared_ptr<ParamAbc> param = configSet.getParam(name);
    const auto* typed = dynamic_cast<const Param<T>*>(param.get());
    if (typed == nullptr) {
      throw std::runtime_error("Parameter " + name + " does not hold a value of the requested type");
    }
    out = typed->value();
  }

  const std::string& configDir() const { return mConfigDir; }
  const std::vector<std::string>& sortedParamNames() const { return mSortedParamNames; }

  // Declares the keys the front end reads, with their defaults.
  void registerSchema();
  // Applies a configuration file: "key = value" and "key#situation = value"
  // lines (situations none of which is enabled here), "#" comments, empty
  // lines and INCLUDE "file" lines, relative to the including file.
  // "Invalid line in config file. Needs key=value OR key#situation=value: <line>";
  // files that cannot be opened and includes nested over 64 deep fail.
  void readConfigFile(const std::string& path);
  // The configuration of one model of a manifest: the front-end keys, set
  // from the model's configuration file.
  static boost::shared_ptr<ConfigSet> forModel(const ModelSetManifest& manifest, const std::string& key);

  MfccConfig getMfccConfig() const override;
  PlpConfig getPlpConfig() const override;
  WarpedMelConfig getWarpedMelConfig() const override;
  StftConfig getStftConfig() const override;
  CepstralConfig getCepstralConfig() const override;
  FrameExtractorConfig getFrameExtractorConfig() const override;
  EnergyVadConfig getEnergyVadConfig() const override;
  primitives::FeatureTypeT getFeatureType() const override;
  boost::shared_ptr<const ChannelNormSettings> getChannelNormConfig() const override;
  GlobalMeanVarNormConfig getGlobalMeanVarNormConfig() const override;
  FrameStackerConfig getFrameStackerConfig() const override;
  std::string getFeatureTransformPath() const override;
  std::string getAffineTransformPath() const override;
  EnrollmentConfig getEnrollmentConfig() const override;
  AdaptationConfig getAdaptationConfig() const override;
  SpeakerIdCommonConfig getSpeakerIdCommonConfig() const override;
  WhisperConfig getWhisperConfig() const override;
  LanguageIdConfig getLanguageIdConfig() const override;
  FeatureExtractionConfig getFeatureExtractionConfig() const override;
  LfbeRangeConfig getLfbeRangeConfig() const override;
  MlpConfig getMlpConfig() const override;
  E2ESpeakerIdConfig getE2ESpeakerIdConfig() const override;

  // No channel arrangements are configured here: every index reads the
  // plain keys.
  ScorerTypeConfig getScorerType(int arrangementIdx) const override;
  BasicScorerConfig getBasicScorerConfig(int arrangementIdx) const override;
  ScorerDumpConfig getScorerDumpConfig() const override;
  KaldiGmmScorerConfig getKaldiGmmScorerConfig() const override;
  QuantizedGmmScorerConfig getQuantizedGmmScorerConfig() const override;
  RavixGmmScorerConfig getRavixGmmScorerConfig() const override;
  HierarchicalGmmScorerConfig getHierarchicalGmmScorerConfig() const override;
  KaldiMlpScorerConfig getKaldiMlpScorerConfig() const override;
  // The model input and output mapping of "scorer.component_mapping_filepath"
  // (relative paths from its folder), the default mapping without one.
  ModelComponentMappingConfig getComponentMapping(int arrangementIdx) const;
  // The configured decoder is neither the key-phrase nor the acoustic-event one.
  bool isGeneralDecoder() const;
  DnnRtScorerSettings getDnnRtScorerConfig(int arrangementIdx) const override;
  DnnRtIVectorScorerSettings getDnnRtIVectorScorerConfig(int arrangementIdx) const override;
  TensilRtScorerSettings getTensilRtScorerConfig() const override;
  // From the file "scorer.tvm.config_json_filepath" names, else from the
  // "scorer.tvm." keys with "scorer.model_filepath" as the graph.
  TvmScorerSettings getTvmScorerConfig() const override;
  // The "scorer.score_upsampling." keys, the threshold in samples.
  UpsamplingScorerConfig getUpsamplingScorerConfig() const;

  // Built once and copied out; "Device Arbitration enabled, but the
  // configuration file can't be found at [<path>]." and the file's checks.
  DeviceArbitrationConfig getDeviceArbitrationConfig() const;
  // The recogniser settings the front end reads.
  RecognizerConfig getRecognizerConfig() const;
  // The search settings (ravix/config/search_config.h) the engine's parts
  // read: the unknown-word token and the grammar compiler's OOV options.
  SearchConfig getSearchConfig() const;
  // The file "search.forced_alignment.config_filepath" names, read on every
  // call (ravix/config/forced_alignment_config.h); not enabled without one.
  ForcedAlignmentConfig getForcedAlignmentConfig() const;
  // The MLP network the configuration holds for the MLP front end.
  const boost::shared_ptr<const inference::Network>& getMlpNetwork() const { return mMlpNetwork; }
  void setMlpNetwork(boost::shared_ptr<const inference::Network> network) { mMlpNetwork = std::move(network); }

 private:
  friend class ParamFilterSuspension;

  std::string mConfigDir;
  bool mIgnoreUnknownParams;
  boost::optional<std::set<std::string>> mParamFilter;
  std::vector<std::string> mSortedParamNames;
  std::unordered_map<std::string, std::shared_ptr<ParamAbc>> mParamMap;
  std::map<std::string, std::string> mRenamedParams;
  // Built on first use; the set is used from one thread while these fill.
  mutable boost::optional<WhisperConfig> mWhisperConfig;
  mutable boost::optional<E2ESpeakerIdConfig> mE2ESpeakerIdConfig;
  mutable boost::optional<DeviceArbitrationConfig> mDeviceArbitrationConfig;
  boost::shared_ptr<const inference::Network> mMlpNetwork;
};

// Lifts the parameter filter of a configuration set while in scope.
class RAVIX_API ParamFilterSuspension {
 public:
  explicit ParamFilterSuspension(ConfigSet& set);
  ~ParamFilterSuspension();
  ParamFilterSuspension(const ParamFilterSuspension&) = delete;
  ParamFilterSuspension& operator=(const ParamFilterSuspension&) = delete;

 private:
  ConfigSet& set_;
  boost::optional<std::set<std::string>> filter_;
};

// An empty path passes; a path the file system does not find fails "Config
// file defines the file path, but it does not exist in the model. The file
// path is: <path>".
RAVIX_API void requireFileExistsInModel(const std::string& path);

// "kaldi-fast" and "kaldi-dynamic-fst" are "kaldi-faster", "kaldi-lattice-fast"
// and "kaldi-lattice-dynamic-fst" "kaldi-lattice"; other names stay.
RAVIX_API std::string normalizeDecoderType(const std::string& type);

}  // namespace ravix
