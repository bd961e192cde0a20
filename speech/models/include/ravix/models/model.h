// One loaded recognition model of a model set, as the model-set manager
// sees it: its name, its configuration's attribute record, its decoder
// factory and an optional secondary i-vector model. The configuration
// providers fill the records; the full model loading derives from Model.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}  // namespace fst
namespace srgs {
class PronProvider;
}  // namespace srgs

namespace ravix {

class ModelElementCaches;
class ConfigSet;

// A parsed model-set manifest: model names (configuration keys) in
// manifest order, each with its configuration file, the default model and
// the checksum.
class RAVIX_API ModelSetManifest {
 public:
  ModelSetManifest(std::vector<std::pair<std::string, std::string>> configFiles, std::string defaultModel,
                   std::string checksum = "");
  // A manifest file ("ModelSetManifest" version 1): the models' keys, each
  // with its "config_file_path" joined to the manifest's directory, and the
  // default model, which must be one of them.
  static ModelSetManifest readManifestFile(const std::string& path);

  std::vector<std::string> getConfigKeyList() const;
  // An unknown name falls back to the default model's file.
  std::string getModelConfigFile(const std::string& name) const;
  const std::string& getDefaultModelName() const { return defaultModel_; }
  const std::string& getChecksum() const { return checksum_; }
  // The manifest file's directory; empty for a manifest made in code.
  const std::string& getManifestDirectory() const { return manifestDir_; }

 private:
  std::vector<std::pair<std::string, std::string>> configFiles_;
  std::string defaultModel_;
  std::string checksum_;
  std::string manifestDir_;
};

// Compatibility identifier of a per-user model: two signed 64-bit numbers.
using CompatibilityId = std::pair<int64_t, int64_t>;

struct VersioningInfo {
  CompatibilityId mutableModel{0, 0};
  CompatibilityId supplementalModel{0, 0};
  CompatibilityId interactionContextSdsm{0, 0};
  CompatibilityId enrollmentProfile{0, 0};
  CompatibilityId speakerIdModel{0, 0};
};

// The four settings that make a configuration use a mutable model.
struct MutableModelFlags {
  bool performAdaptation = false;          // "adaptation.perform_adaptation"
  bool doMeanNorm = false;                 // "fe.feat.do_mean_norm"
  bool doVarianceNorm = false;             // "fe.feat.do_variance_norm"
  bool onlineIVectorWithDnnRtScorer = false;
  bool any() const { return performAdaptation || doMeanNorm || doVarianceNorm || onlineIVectorWithDnnRtScorer; }
};

// The attribute settings of one model's configuration.
struct RAVIX_API ModelAttributesConfig {
  std::vector<std::string> supplementalModelList;
  MutableModelFlags mutableFlags;
  // The same flags for each configuration of a multiple-front-end
  // manifest ("fe.multiple_fe_filepath"), in its key order.
  std::vector<MutableModelFlags> multipleFrontEndFlags;
  std::string enrollmentOpMode;  // "enrollment.op_mode"
  bool enrollmentStatsWithDnnRtIVector = false;
  bool speakerIdEnabled = false;  // "speaker_id.enabled"
  VersioningInfo versioning;
  int32_t sampleRateHz = 16000;  // "fe.audio_analysis.samplerate"
  int32_t numChannels = 1;       // "fe.audio_analysis.numchannels"
  boost::optional<std::pair<std::string, uint32_t>> phonemeType;  // name, version
  boost::optional<std::vector<std::string>> keywords;
  // Members the acoustic-event-detection attributes write themselves.
  boost::shared_ptr<Json> acousticEventMembers;
  boost::optional<std::vector<int>> turnTakingModes;  // indices of "DISABLED", "CONVERSATION", ...
  std::string pipelineType;                           // "recognizer.pipeline_type"
  std::map<int, std::vector<std::string>> overrideBehaviors;
  std::string textTransformationModel;
  std::string endpointingMode;
  std::string startSearchFrom;  // "search.start_search_from"
  float beam = 0;
  int32_t maxResultDepth = 0;
  std::string decoderType;
  bool publishPreviewResults = false;  // "recognizer.publish_preview_results"
};

class DecoderInterface;
class EndpointUttdetLogicConfigProvider;
class RecognitionContext;
class RecognizerCallbackAbc;
class RescorerConfigProvider;
class CallbackStoredSmSource;
struct RecognizerConfig;
struct SearchConfig;
class EpPromoterConfig;
class SubwordSymbolTable;
class VadCollector;
namespace e2e_decoder {
struct JointNetworkConfig;
}
// The attribute settings record the decoder factories copy.
using AttributesConfig = ModelAttributesConfig;

// What a client hands to a decoder factory for one decoder, in the order
// the factories take it. The opaque objects are only passed on to the
// stored supplemental-model source, the rescorer factory and the lattice
// decoder, whose owners give them their meaning.
struct DecoderCreationArgs {
  std::shared_ptr<RecognitionContext> context;
  RecognizerCallbackAbc* clientCallback = nullptr;
  boost::shared_ptr<const void> clientObject;
  boost::shared_ptr<const fst::SymbolTable> wordSymbolTable;
  boost::shared_ptr<const EndpointUttdetLogicConfigProvider> endpointProvider;
  int32_t storedSourceValue = 0;
  boost::shared_ptr<const void> storedSourceObject;
  // A stored supplemental-model source the client already has, or none.
  boost::shared_ptr<CallbackStoredSmSource> storedSmSource;
  boost::shared_ptr<const void> rescorerObject;
  boost::shared_ptr<const void> latticeDecoderObject;
  int32_t unused = 0;
  int32_t latticeDecoderFlag = 0;
  // What the transducer decoders take besides: the voice-activity
  // collector (may be empty), a joint network replacing the configured one
  // (may be empty), and whether the downstream-model outputs are kept by
  // default when no end-point promoter is configured.
  boost::shared_ptr<VadCollector> vadCollector;
  boost::shared_ptr<const e2e_decoder::JointNetworkConfig> jointNetworkOverride;
  bool downstreamModelDefault = false;
};

// Kept with a loaded model; asked once per decoder a client opens to build
// a fresh one. The two persistence hooks run when a model set is deleted:
// first the precompute hook on every model, then the cache dump.
class RAVIX_API DecoderFactory {
 public:
  virtual boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs& args) = 0;
  virtual ~DecoderFactory();
  virtual void serializePrecomputeData();
  virtual void dumpComposeCache();
  // The RNN-T factory's subword table; empty for the others.
  virtual boost::shared_ptr<const SubwordSymbolTable> getSubwordSymbolTable();
  virtual boost::optional<int32_t> getOptionalWordId();

  // The factory of the decoder type the search configuration names; empty
  // when the type needs none. "none" fails the engine assertion.
  static boost::shared_ptr<DecoderFactory> create(const SearchConfig& search, const RecognizerConfig& recognizer,
                                                  const AttributesConfig& attributes, bool frameEntropy,
                                                  const boost::shared_ptr<RescorerConfigProvider>& rescorerConfigs,
                                                  const boost::shared_ptr<const EpPromoterConfig>& secondModel);
};

class RAVIX_API Model {
 public:
  Model(std::string name, std::string modelSetId, ModelAttributesConfig attributes,
        std::shared_ptr<ModelElementCaches> caches);
  virtual ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const std::string& name() const { return name_; }
  const std::string& modelSetId() const { return modelSetId_; }
  const ModelAttributesConfig& getAttributesConfig() const { return attributes_; }
  const std::shared_ptr<ModelElementCaches>& caches() const { return caches_; }
  const boost::shared_ptr<DecoderFactory>& decoderFactory() const { return decoderFactory_; }
  const std::shared_ptr<Model>& secondaryIVectorModel() const { return secondaryIVectorModel_; }
  // What per-model builders (the input-context interpreter) read of the
  // model: null, or empty, until the loading model sets them.
  const boost::shared_ptr<srgs::PronProvider>& getPronProvider() const { return pronProvider_; }
  const boost::shared_ptr<const ConfigSet>& getConfigSet() const { return configSet_; }
  const boost::shared_ptr<const fst::SymbolTable>& getWordSymbolTable() const { return wordSymbolTable_; }
  // The model set's directory, against which relative file names resolve.
  const std::string& getModelSetDirectory() const { return modelSetDirectory_; }

 protected:
  boost::shared_ptr<DecoderFactory> decoderFactory_;
  std::shared_ptr<Model> secondaryIVectorModel_;
  boost::shared_ptr<srgs::PronProvider> pronProvider_;
  boost::shared_ptr<const ConfigSet> configSet_;
  boost::shared_ptr<const fst::SymbolTable> wordSymbolTable_;
  std::string modelSetDirectory_;

 private:
  std::string name_;
  std::string modelSetId_;
  ModelAttributesConfig attributes_;
  std::shared_ptr<ModelElementCaches> caches_;
};

}  // namespace ravix
