// The model configuration tree of a decoder: which models its decoding
// graph is assembled from (a static graph, a graph composed at run time
// from two FSTs, enrolled phrases, transducer models, unions and
// concatenations of any of these) and the supplemental-FST configuration a
// leaf may carry. Nodes are immutable once built and shared by pointer; the
// graph builders walk a tree through the visitor below.
// The decoder configuration records sit beside it: what a decoder factory
// reads of one decoder's "search." keys and the small settings record every
// factory and decoder copies.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class Json;

class StandardFstConfig;
class ComposeFstConfig;
class RescorerLmConfig;
class RescorerConfig;
struct ClassifierConfig;
class LatticeTransformerConfig;
class UnionFstConfig;
class EnrollmentFstConfig;
class ConcatFstConfig;
namespace e2e_decoder {
class RnntModelConfig;
}

// The graph builders' view of a tree: one operation per node class.
class RAVIX_API ModelConfigVisitor {
 public:
  virtual void visit(const StandardFstConfig& config) = 0;
  virtual void visit(const ComposeFstConfig& config) = 0;
  virtual void visit(const UnionFstConfig& config) = 0;
  virtual void visit(const EnrollmentFstConfig& config) = 0;
  virtual void visit(const ConcatFstConfig& config) = 0;
  virtual void visit(const e2e_decoder::RnntModelConfig& config) = 0;
  virtual ~ModelConfigVisitor();
};
// (No `ModelBuilder` alias of it here: the model set's builder callback has
// that name in this namespace.)

// One entry of an LM sub-FSTs file. `protocol` holds the protocol's number
// (0 "unspecified" to 10 "input-context-unlabeled").
struct LmSubfstConfig {
  std::string name;
  std::string fst_type;
  std::string location;
  int32_t protocol = 0;

  bool operator==(const LmSubfstConfig& other) const {
    return name == other.name && fst_type == other.fst_type && location == other.location &&
           protocol == other.protocol;
  }
  bool operator!=(const LmSubfstConfig& other) const { return !(*this == other); }
};
using LmSubfstConfigList = std::vector<LmSubfstConfig>;

// The names a protocol number is written and reported as; "unknown" past
// the table.
RAVIX_API const std::string& lmSubfstProtocolName(int32_t protocol);

class RAVIX_API SupplementalFstConfig {
 public:
  virtual ~SupplementalFstConfig();

  // Empty when no LM sub-FSTs file is named.
  boost::shared_ptr<const LmSubfstConfigList> lm_subfsts_config;
  std::vector<std::string> supplemental_model_ids;
  std::vector<std::string> namespaced_supplemental_model_ids;
};

class RAVIX_API ModelConfigNode {
 public:
  virtual void accept(ModelConfigVisitor& visitor) const = 0;
  // The node's "model_type" name.
  virtual const std::string& modelType() const = 0;
  // The node's own configuration, or empty.
  virtual boost::shared_ptr<const SupplementalFstConfig> supplementalFstConfig() const;
  virtual ~ModelConfigNode();

  // The id for exact-match LM rescoring; -1 when the node has none. The
  // graph builders use it as the node's index.
  int32_t exactMatchRescoringId = -1;
};

// A model file as configured: its type, its path resolved against the
// configuration directory, and the path as written.
struct ModelFileReference {
  std::string fileType;
  std::string filePath;
  std::string rawFilePath;
};

class RAVIX_API StandardFstConfig : public ModelConfigNode {
 public:
  void accept(ModelConfigVisitor& visitor) const override;
  const std::string& modelType() const override;
  boost::shared_ptr<const SupplementalFstConfig> supplementalFstConfig() const override { return supplemental; }

  ModelFileReference model;
  ModelFileReference smallLm;
  ModelFileReference bigLm;
  boost::shared_ptr<const SupplementalFstConfig> supplemental;
};

// The settings of the run-time composition: precompute mode and files,
// lookahead accumulator, compose-cache mode and file.
struct DynamicDecodingConfig {
  std::string precomputeMode;
  std::string serializedDataFilePath;  // empty: standard output
  std::string runtimeDataFilePath;
  std::string lookaheadMatcherAccumulator;
  std::string composeCacheMode = "no_hclg_cache";
  std::string hclgCacheFilepath;
};

// HCL (model_filepath) composed with the grammar rooted at model_filepath2;
// the paths as written name the two operands in state descriptions.
class RAVIX_API ComposeFstConfig : public ModelConfigNode {
 public:
  void accept(ModelConfigVisitor& visitor) const override;
  const std::string& modelType() const override;
  boost::shared_ptr<const SupplementalFstConfig> supplementalFstConfig() const override { return supplemental; }

  std::string modelFiletype;
  std::string modelFilepath;
  std::string modelFilepath2;
  std::string rawModelFilepath;
  std::string rawModelFilepath2;
  DynamicDecodingConfig dynamicDecodingConfig;
  // The cache limit of the grammar's replace FST and of the composition.
  uint32_t fstArcCacheSize = 0;
  boost::shared_ptr<const SupplementalFstConfig> supplemental;
};

class RAVIX_API EnrollmentFstConfig : public ModelConfigNode {
 public:
  void accept(ModelConfigVisitor& visitor) const override;
  const std::string& modelType() const override;

  std::string modelFilepath;
  std::string lookaheadMatcherAccumulator;
};

class RAVIX_API InternalModelConfigNode : public ModelConfigNode {
 public:
  // The children's configuration when there is one: all children that
  // carry one must agree (std::runtime_error otherwise).
  boost::shared_ptr<const SupplementalFstConfig> supplementalFstConfig() const override;

  std::vector<boost::shared_ptr<ModelConfigNode>> children;
};

class RAVIX_API UnionFstConfig : public InternalModelConfigNode {
 public:
  void accept(ModelConfigVisitor& visitor) const override;
  const std::string& modelType() const override;
};

class RAVIX_API ConcatFstConfig : public InternalModelConfigNode {
 public:
  void accept(ModelConfigVisitor& visitor) const override;
  const std::string& modelType() const override;

  // One per child, in order: whether the part may be skipped.
  std::vector<bool> optionalFlags;
};

namespace e2e_decoder {

// The transducer's prediction network: its network file and the word its
// label history starts with.
struct PredictionNetworkConfig {
  std::string networkPath;
  std::string startWord;
};

// The transducer's joint network: the subword symbol table it scores (a
// name in the model set's symbol-table store), its network file and those
// of its further sub-networks, and the words the search treats apart.
struct JointNetworkConfig {
  std::string symbolTableName;
  std::string networkPath;
  // The transition (blank) word's id; -1 when not configured.
  int32_t transitionWordId = -1;
  // Empty when the model has no optional word.
  std::string optionalWord;
  // The prefix that marks a subword starting a word.
  std::string wordDelimiter;
  std::vector<std::string> subNetworkPaths;
};

class RAVIX_API RnntModelConfig : public ModelConfigNode {
 public:
  void accept(ModelConfigVisitor& visitor) const override;
  const std::string& modelType() const override;
  boost::shared_ptr<const SupplementalFstConfig> supplementalFstConfig() const override { return supplemental; }

  boost::shared_ptr<const SupplementalFstConfig> supplemental;
  // Both may be absent in a configuration; a decoder needs both.
  boost::shared_ptr<const PredictionNetworkConfig> predictionNetwork;
  boost::shared_ptr<const JointNetworkConfig> jointNetwork;
  // Whether the lattice's acoustic ("rnnt_length_normalization") and
  // language-model ("shallow_fusion_length_normalization") costs are
  // divided by the hypothesis length.
  bool rnntLengthNormalization = false;
  bool shallowFusionLengthNormalization = false;
};

}  // namespace e2e_decoder

// One point of the entropy-to-beam curve of dynamic pruning.
struct DynamicPruningPoint {
  float entropy = 0.0f;
  float beam = 0.0f;
};

// "search.dynamic_pruning.*": the strategy name (empty: no strategy) and
// its points.
struct DynamicPruningConfig {
  std::string strategy;
  std::vector<DynamicPruningPoint> points;
};

// The settings of the search configuration that every decoder factory and
// every decoder keeps a copy of.
struct DecoderSettingsRecord {
  // "search.lattice_remove_phones"
  bool removePhones = false;
  // "search.preview_results_interval_frames", front-end frames; -1 (the
  // unsigned all-ones default) when not configured.
  int32_t previewIntervalFrames = -1;
  // "recognizer.publish_utterance_partial_decoder_feature"
  bool publishUtterancePartialDecoderFeature = false;
  // "recognizer.partial_decoder_feature_event_interval_msec"
  int32_t partialDecoderFeatureEventIntervalMsec = 0;
  // "search.enable_travelogues"
  bool enableTravelogues = false;
};

// A node of a model's decoder configuration: one decoder, or several.
class RAVIX_API DecoderConfigNode {
 public:
  virtual ~DecoderConfigNode();
  virtual std::string getDecoderType() const = 0;
  virtual bool isMultiThreaded() const = 0;
  virtual bool generatesLattice() const = 0;
};

// The search settings of one decoder, with the defaults of the decoder
// configuration's schema.
class RAVIX_API SingleDecoderConfig : public DecoderConfigNode {
 public:
  // "search.decoder_type"; "none" until a decoder object names one.
  std::string decoderType = "none";
  // The decoder's name: its processor name in the pipeline.
  std::string name = "decoder";
  // "search.dynamic_pruning.strategy" and its points; the second block is
  // the one of the rescoring pass.
  DynamicPruningConfig dynamicPruning{"degenerate", {}};
  DynamicPruningConfig rescoringDynamicPruning;
  // "search.beam_width"
  float beam = 1.0f;
  // "search.beam_delta"
  float beamDelta = 1.0f;
  // "search.max_active"; compared unsigned, so -1 means no limit.
  int32_t maxActive = -1;
  // "search.hash_ratio"
  float hashRatio = 2.0f;
  // "search.lattice_beam"
  float latticeBeam = 10.0f;
  // "search.rescoring_beam_delta"
  float rescoringBeamDelta = 1000.0f;
  // "search.lattice_prune_interval_frames"
  int32_t latticePruneIntervalFrames = 25;
  // "search.tarvek_sorted_graph": the graph lists input-epsilon arcs first.
  bool tarvekSortedGraph = false;
  // "search.tarvek_state_align": the tarvek search keeps alignments.
  bool tarvekStateAlign = false;
  // "search.tarvek_lattice_build_interval", frames; at least 1.
  int32_t tarvekLatticeBuildInterval = 100;
  // "beam_adjuster.strategy": the beam adjuster's object; none for the
  // trivial adjuster.
  boost::shared_ptr<const Json> beamAdjusterStrategy;
  // "endpointing_fst_name": the contextual endpointing FST; empty for none.
  std::string endpointingFstName;
  // "rescoring_type": "multi-pass-lm" or "none".
  std::string rescoringType = "none";
  // The model configuration tree its decoding graph is built from.
  boost::shared_ptr<ModelConfigNode> modelConfig;
  // The decoder's rescorer configurations, in order.
  std::vector<boost::shared_ptr<const RescorerLmConfig>> rescorerConfigs;
  // The second-pass rescorers of its lattices, in order; none: no
  // rescoring stage.
  std::vector<boost::shared_ptr<const RescorerConfig>> compactLatticeRescorers;
  // The domain classifier's settings and the lattice transformers'
  // configuration; none when the decoder has them not.
  boost::shared_ptr<const ClassifierConfig> domainClassifier;
  boost::shared_ptr<const LatticeTransformerConfig> latticeTransformer;

  std::string getDecoderType() const override { return decoderType; }
  bool isMultiThreaded() const override { return false; }
  // The decoder types that produce lattices.
  bool generatesLattice() const override;
};

// Several decoders searching side by side; a sub-decoder's position is
// its subunit index.
class RAVIX_API MultiDecoderConfig : public DecoderConfigNode {
 public:
  // "sub_decoder_configs", in order.
  std::vector<boost::shared_ptr<const DecoderConfigNode>> subDecoders;
  // "decoder_parallelism": "threads" runs every sub-decoder but the last on
  // a thread of its own; any other text is kept as written.
  std::string parallelism = "none";
  // "beam_adjuster.freq" (decoded frames; 0: no beam sharing) and
  // "beam_adjuster.frame_shift".
  uint32_t beamAdjusterFreq = 0;
  uint32_t beamAdjusterFrameShift = 0;
  // Words with ids below it count as foreign; set by the multi-decoder
  // factory from "search.foreign_word_index_boundary", -1 until then.
  int32_t foreignWordIndexBoundary = -1;

  std::string getDecoderType() const override { return "multi-lattice"; }
  bool isMultiThreaded() const override { return parallelism == "threads"; }
  bool generatesLattice() const override { return true; }
};

}  // namespace ravix
