// A model loaded from its configuration file: the reconciliation data,
// the phone table, the decoder factory (made by the decoder component),
// speaker-id and GMM i-vector adaptation elements, the default mutable
// model, static confidence data, lexicon information, the voice-activity
// networks of every channel, the networks and elements of the scorers and
// end-pointer, the sensitive-words FST, input-context interpreter, mute
// symbols, network-reset settings, tensors, metadata redactor, federated
// learning, tokenizer and forced-alignment FST. File-backed parts come from
// the shared element caches, so models naming the same files share them.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/models/dnn_rt_element.h"
#include "ravix/models/metadata_redactor.h"
#include "ravix/models/model.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/models/model_loading.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/models/speaker_id_elements.h"
#include "ravix/models/tokenizer_factory.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace kaldi {
template <typename Real>
class Matrix;
}  // namespace kaldi

namespace federated_learning {
class FLToolkit;
}  // namespace federated_learning

namespace ravix {

class ConfiguredModel;
class EnrollmentBuildtimeFactory;
class RescorerConfigs;
class InputContextInterpreter;
class SingleDecoderConfig;
class LatticeRescorer;
class CompactLatticeLmRescorerFactory;
class LatticeTransformerFactory;
class LatticeTransformerProcessorsConfig;

// A model's decoder configuration as its rescoring step walks it: a
// single decoder (a leaf), or a "multi-lattice" one holding sub-decoder
// configurations.
struct DecoderConfigTree {
  std::string decoderType;
  boost::shared_ptr<SingleDecoderConfig> leaf;
  boost::shared_ptr<std::vector<DecoderConfigTree>> multiDecoderConfig;
};

// A leaf's optional network-with-symbols setting.
struct NetworkWithSymbols {
  std::string networkPath;
  std::string symbolTablePath;
};

// Per result class, the configurations of its transformers in order.
using LatticeTransformerConfigs =
    std::map<std::string, std::vector<boost::shared_ptr<const LatticeTransformerProcessorsConfig>>>;

// The rescorers and lattice transformers of other engine parts, over the
// leaves of a model's decoder configuration.
class RAVIX_API RescoringBuilder {
 public:
  virtual ~RescoringBuilder();
  virtual DecoderConfigTree decoderConfig(const ReconciliationConfig& config) = 0;
  virtual boost::optional<NetworkWithSymbols> networkWithSymbols(const SingleDecoderConfig& leaf) = 0;
  // Per leaf, a name to a list of lattice-transformer configurations.
  virtual LatticeTransformerConfigs latticeTransformerConfigs(const SingleDecoderConfig& leaf) = 0;
  virtual bool hasCompactLatticeRescoring(const SingleDecoderConfig& leaf) = 0;
  // Makes the leaf's language-model rescorer factory over the model's
  // resources, keeps it in the leaf, and asks it for a rescorer.
  virtual boost::shared_ptr<LatticeRescorer> createLmRescorer(SingleDecoderConfig& leaf, ConfiguredModel& model) = 0;
  virtual boost::shared_ptr<LatticeTransformerFactory> createLatticeTransformerFactory(ConfiguredModel& model) = 0;
  // Fails for a configuration type the factory does not support.
  virtual void addLatticeTransformerConfig(LatticeTransformerFactory& factory,
                                           const LatticeTransformerProcessorsConfig& config) = 0;
  virtual boost::shared_ptr<CompactLatticeLmRescorerFactory> createCompactLatticeRescorerFactory(
      const SingleDecoderConfig& leaf, ConfiguredModel& model) = 0;
  virtual void createCompactLatticeRescorer(CompactLatticeLmRescorerFactory& factory,
                                            const std::string& recognitionId) = 0;
};

// The leaves of a decoder configuration, sub-decoders in order.
RAVIX_API std::vector<boost::shared_ptr<SingleDecoderConfig>> decoderConfigLeaves(const DecoderConfigTree& tree);

// One channel's voice-activity network and the dimension of its named
// input component (no network and 0 when the channel has none).
struct VadElements {
  boost::shared_ptr<const DnnRtElement> network;
  int32_t inputDim = 0;
};

class RAVIX_API VadElementsSource {
 public:
  virtual ~VadElementsSource();
  // Channel -1 is the default channel.
  virtual const VadElements& getVadElements(int channelIndex) const = 0;
};

// The input-context interpreter of `path` over the model's pronunciations,
// configuration set, word table and model-set directory.
RAVIX_API boost::shared_ptr<InputContextInterpreter> loadInputContextInterpreter(const ConfiguredModel& model,
                                                                                 const std::string& path);

// What other components build for a model. A configuration that asks for
// a component whose builder is missing fails the model.
struct ModelComponentBuilders {
  // The rescorer configurations of the decoder types that rescore
  // ("kaldi-faster", "kaldi-lattice", "multi-lattice", "big-lm", "rnnt").
  std::function<boost::shared_ptr<RescorerConfigs>(const VersioningInfo&, ModelElementCaches&)> rescorerConfigs;
  // The decoder factory of a decoder type other than "none", given the
  // model's rescorer configurations (none for other decoder types).
  std::function<boost::shared_ptr<DecoderFactory>(const ReconciliationConfig&,
                                                  const boost::shared_ptr<RescorerConfigs>&)>
      decoderFactory;
  G2pFactory g2p;
  // The enrollment build-time elements of an enrollment model without a
  // speaker-id configuration.
  std::function<boost::shared_ptr<EnrollmentBuildtimeFactory>(const ReconciliationConfig&)> enrollmentBuildtimeFactory;
  // The model's speaker-id configuration, none when it has none, and what
  // the speaker-id elements need of the acoustic scoring.
  std::function<boost::optional<SpeakerIdCommonConfig>(const ReconciliationConfig&)> speakerIdConfig;
  SpeakerIdServices speakerIdServices;
  // The GMM i-vector adaptation elements of the adaptation configuration.
  std::function<boost::shared_ptr<GmmIVectorStatsElements>(const ReconciliationConfig&)> gmmIVectorAdaptation;
  // The confidence-data cache's reader of a static confidence data file.
  std::function<boost::shared_ptr<TokenStaticData>(const std::string& path)> readStaticConfidenceData;
  // The serialised default mutable model of the configuration file that
  // "adaptation.default_mutable_model.config_filepath" names, read with the
  // model's adaptation settings and feature dimension (from its
  // configuration) and its versioning information.
  std::function<std::vector<char>(const std::string& path, const ReconciliationConfig&, const VersioningInfo&)>
      readDefaultMutableModel;
  // A default mutable model, serialised, when no file names one; without
  // this builder such a model has none.
  std::function<std::vector<char>(const VersioningInfo&)> buildDefaultMutableModel;
  // The word-alignment lexicon information of a lexicon and its subword
  // lexicon ("" when none), over the phone symbols.
  std::function<boost::shared_ptr<LexiconsInfo>(const std::string& lexicon, const std::string& subwordLexicon,
                                                const fst::SymbolTable& phones)>
      buildLexiconsInfo;
  // The float vector a network-runtime scorer reads from its file.
  std::function<boost::shared_ptr<const std::vector<float>>(const std::string& path)> readScorerFile;
  // The pool of a compiled-network scorer file.
  std::function<boost::shared_ptr<TvmRtPool>(const std::string& path)> buildTvmPool;
  // The model's input-context interpreter of the file its configuration
  // names; by default the engine's own, read over the loading model.
  std::function<boost::shared_ptr<InputContextInterpreter>(const ConfiguredModel& model, const std::string& path)>
      inputContextInterpreter = loadInputContextInterpreter;
  // Given the configured path, which may be empty.
  std::function<boost::shared_ptr<federated_learning::FLToolkit>(const std::string& path)> federatedLearning;
  zarn::NonMecabFactoryBuilder tokenizer;
  // Without it a model has no rescorers or lattice transformers.
  std::shared_ptr<RescoringBuilder> rescoring;
};

// The forced-alignment settings file and the FST of its phoneme model.
struct ForcedAlignmentElements {
  boost::shared_ptr<Json> settings;
  boost::shared_ptr<const fst::StdFst> fst;
};

class RAVIX_API ConfiguredModel : public VadElementsSource,
                                  public Model,
                                  public ReconciliationModel,
                                  public DnnRtSource {
 public:
  ConfiguredModel(const ModelSetManifest& manifest, const std::string& modelName,
                  const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                  const ModelComponentBuilders& builders = {});
  // With the caller's enabled situations; `debugDisabled` forces every
  // debugging and dump setting off.
  ConfiguredModel(const ModelSetManifest& manifest, const std::string& modelName, bool debugDisabled,
                  const std::set<std::string>& situations, const std::shared_ptr<ModelElementCaches>& caches,
                  const std::string& modelSetId, const ModelComponentBuilders& builders = {});
  ~ConfiguredModel() override;

  const VadElements& getVadElements(int channelIndex) const override;
  // The cached network of `path`, kept loaded while the model lives.
  boost::shared_ptr<const DnnRtElement> getDnnRt(const std::string& path);
  // The scorers' network of `path`, read once (plain or gzip) and kept
  // while the model lives.
  boost::shared_ptr<inference::Network> load(const std::string& path) override;

  // The acoustic-event personalised artifact for decoders created from
  // now on; "" clears it.
  void setAedPersonalizedArtifact(const std::string& path);
  std::string aedPersonalizedArtifact() const;

  const boost::shared_ptr<const fst::SymbolTable>& phoneSymbols() const { return phoneSymbols_; }
  const std::string& decoderType() const { return decoderType_; }
  bool isEnrollment() const { return enrollment_; }
  // Fails when the model has none.
  const boost::shared_ptr<EnrollmentBuildtimeFactory>& enrollmentBuildtimeFactory() const;
  bool isWhisper() const { return whisper_; }
  bool isLanguageId() const { return languageId_; }
  bool isFeatureExtraction() const { return featureExtraction_; }
  bool isE2eSpeakerId() const { return e2eSpeakerId_; }
  const boost::shared_ptr<const std::vector<char>>& defaultMutableModel() const { return mutableModel_; }
  const boost::shared_ptr<Id2phone>& id2phone() const { return id2phone_; }
  const boost::shared_ptr<RescorerConfigs>& rescorerConfigs() const { return rescorerConfigs_; }
  const boost::shared_ptr<SpeakerIdElements>& speakerIdElements() const { return speakerId_; }
  const boost::shared_ptr<GmmIVectorStatsElements>& gmmIVectorAdaptationElements() const { return gmmIVector_; }
  const boost::shared_ptr<TokenStaticData>& staticConfidenceData() const { return confidenceData_; }
  const boost::shared_ptr<LexiconsInfo>& lexiconsInfo() const { return lexiconsInfo_; }
  const boost::shared_ptr<InputContextInterpreter>& inputContextInterpreter() const { return inputContext_; }
  const boost::shared_ptr<federated_learning::FLToolkit>& federatedLearning() const { return federated_; }
  const boost::shared_ptr<zarn::Tokenizer>& tokenizer() const { return tokenizer_; }
  const ForcedAlignmentElements& forcedAlignment() const { return forcedAlignment_; }
  const std::vector<boost::shared_ptr<LatticeRescorer>>& rescorers() const { return rescorers_; }
  const std::vector<boost::shared_ptr<CompactLatticeLmRescorerFactory>>& compactLatticeRescorerFactories() const {
    return compactLatticeFactories_;
  }
  const boost::shared_ptr<LatticeTransformerFactory>& latticeTransformerFactory() const {
    return latticeTransformerFactory_;
  }
  const std::map<boost::shared_ptr<const fst::SymbolTable>, std::string>& leafSymbolTables() const {
    return leafSymbolTables_;
  }
  // Files of the scorers' elements, compiled-network pools and feature
  // transforms the model keeps loaded.
  std::vector<std::string> scorerElementFiles() const;
  std::vector<std::string> tvmPoolFiles() const;
  std::vector<std::string> featureTransformFiles() const;
  const boost::shared_ptr<kaldi::Matrix<float>>& iVectorMvnTransform() const { return iVectorMvn_; }
  const boost::shared_ptr<const fst::StdFst>& sensitiveWordsFst() const { return sensitiveWords_; }
  const std::unordered_set<std::string>& muteSymbols() const { return muteSet_; }
  const boost::shared_ptr<Json>& vadTimeoutConfig() const { return vadTimeoutConfig_; }
  const boost::shared_ptr<const DnnRtElement>& modelNetwork() const { return modelNetwork_; }
  const boost::shared_ptr<const DnnRtElement>& endpointNetwork() const { return endpointNetwork_; }
  const std::shared_ptr<TensorDataStore>& tensorStore() const { return tensors_; }
  const std::shared_ptr<MetadataRedactor>& metadataRedactor() const { return redactor_; }
  // The loading steps in the order they ran.
  const std::vector<int>& loadedSteps() const { return loadedSteps_; }
  const ModelSetManifest& manifest() const { return manifest_; }

 private:
  enum class Role { PRIMARY, SECONDARY_IVECTOR };
  ConfiguredModel(const ModelSetManifest& manifest, const ReconciliationConfig::Options& options,
                  boost::shared_ptr<const ReconciliationConfig> config, const std::string& modelName,
                  const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                  const ModelComponentBuilders& builders, Role role,
                  boost::shared_ptr<RescorerConfigs> rescorerConfigs = nullptr);
  void loadDecoder(const ModelComponentBuilders& builders);
  void loadSpeakerId(const ModelComponentBuilders& builders);
  void loadIVector(const ModelComponentBuilders& builders);
  std::map<std::string, std::string> readIVectorOverrides(const ScorerTypeConfig& scorerType) const;
  void initialize(const ModelComponentBuilders& builders);
  void loadStaticConfidenceData(const ModelComponentBuilders& builders);
  void loadDefaultMutableModel(const ModelComponentBuilders& builders);
  void loadLexiconsInfo(const ModelComponentBuilders& builders);
  void loadVadElements();
  void loadScorers(const ModelComponentBuilders& builders);
  void loadScorerElements(const std::string& path, const ModelComponentBuilders& builders);
  void checkAedTiming() const;
  void loadForcedAlignment();
  void loadRescorers(RescoringBuilder& rescoring);
  int defaultScorerType() const;

  ModelSetManifest manifest_;
  ReconciliationConfig::Options readOptions_;
  boost::shared_ptr<const fst::SymbolTable> phoneSymbols_;
  boost::shared_ptr<Id2phone> id2phone_;
  boost::shared_ptr<RescorerConfigs> rescorerConfigs_;
  std::string decoderType_;
  std::string aedCompatibilityVersion_;
  bool enrollment_ = false;
  bool whisper_ = false;
  bool languageId_ = false;
  bool featureExtraction_ = false;
  bool e2eSpeakerId_ = false;
  std::string aedArtifactPath_;
  boost::shared_ptr<EnrollmentBuildtimeFactory> enrollmentBuildtimeFactory_;
  boost::shared_ptr<SpeakerIdElements> speakerId_;
  boost::shared_ptr<GmmIVectorStatsElements> gmmIVector_;
  std::map<std::string, boost::shared_ptr<const std::vector<float>>> scorerElements_;
  std::map<std::string, boost::shared_ptr<const DnnRtElement>> dnnRts_;
  std::map<std::string, boost::shared_ptr<inference::Network>> networks_;
  std::map<std::string, boost::shared_ptr<TvmRtPool>> tvmPools_;
  std::map<std::string, boost::shared_ptr<FeatureLinearTransformer>> featureTransformers_;
  boost::shared_ptr<const std::vector<char>> mutableModel_;
  boost::shared_ptr<LexiconsInfo> lexiconsInfo_;
  boost::shared_ptr<TokenStaticData> confidenceData_;
  boost::shared_ptr<const fst::StdFst> sensitiveWords_;
  std::vector<VadElements> vadElements_;
  boost::shared_ptr<const DnnRtElement> modelNetwork_;
  boost::shared_ptr<const DnnRtElement> endpointNetwork_;
  boost::shared_ptr<kaldi::Matrix<float>> iVectorMvn_;
  boost::shared_ptr<InputContextInterpreter> inputContext_;
  std::unordered_set<std::string> muteSet_;
  std::vector<boost::shared_ptr<LatticeRescorer>> rescorers_;
  std::vector<boost::shared_ptr<CompactLatticeLmRescorerFactory>> compactLatticeFactories_;
  boost::shared_ptr<LatticeTransformerFactory> latticeTransformerFactory_;
  std::map<boost::shared_ptr<const fst::SymbolTable>, std::string> leafSymbolTables_;
  boost::shared_ptr<Json> vadTimeoutConfig_;
  std::shared_ptr<TensorDataStore> tensors_;
  std::shared_ptr<MetadataRedactor> redactor_;
  boost::shared_ptr<federated_learning::FLToolkit> federated_;
  boost::shared_ptr<zarn::Tokenizer> tokenizer_;
  ForcedAlignmentElements forcedAlignment_;
  std::vector<int> loadedSteps_;
  mutable std::mutex mutex_;
};

}  // namespace ravix
