// The records of a rescoring language model as configured: one record per
// kind of model, nesting where a model wraps or combines others, the
// matchers a generic FST model composes through, and the vocabulary and
// unknown-word descriptions several kinds share. Records are immutable once
// filled and shared by pointer; the language-model factory builds the models
// from them.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <array>
#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// (FST type name, file path) of an FST a model needs loaded.
using FstFileList = std::list<std::pair<std::string, std::string>>;

// How words outside a vocabulary are scored.
class RAVIX_API UnkModelConfig {
 public:
  enum Type : int32_t { CONST_SCALE = 0 };
  virtual Type getType() const = 0;
  virtual ~UnkModelConfig();
};

// The token standing for unknown words and a constant scale factor (at
// most 1.0). An absent scale leaves the unknown word's cost unscaled.
class RAVIX_API ConstScaleUnkModelConfig : public UnkModelConfig {
 public:
  Type getType() const override { return CONST_SCALE; }

  std::string unkToken;
  float scale = 1.0f;
};

// A vocabulary file and its kind; an FST symbol table is the only kind.
struct VocabularyConfig {
  enum Type : int32_t { FST_SYMBOL_TABLE = 0 };
  Type vocabType = FST_SYMBOL_TABLE;
  std::string filePath;
};

enum MatchType : int32_t { MATCH_INPUT = 0, MATCH_OUTPUT = 1, MATCH_BOTH = 2, MATCH_NONE = 3, MATCH_UNKNOWN = 4 };

// The matcher a generic FST model composes its FST through.
class RAVIX_API MatcherConfig {
 public:
  enum Type : int32_t { FST_MATCHER = 0, HASH_QUANT_REPLACE_MATCHER = 1, SUBWORD_MATCHER = 2 };
  virtual Type getType() const = 0;
  virtual void collectFstFiles(FstFileList& files) const;
  virtual ~MatcherConfig();
};

// An FST named (supplied by name at run time) or read from a file.
class RAVIX_API FstMatcherConfig : public MatcherConfig {
 public:
  Type getType() const override { return FST_MATCHER; }
  // The file, unless the FST is named.
  void collectFstFiles(FstFileList& files) const override;

  std::string fstName;
  std::string fstType;
  std::string fstFilePath;
  int32_t phiLabel = -1;
  int32_t sigmaLabel = -1;
};

// Root-FST arcs replaced by a big hash-quantised n-gram model.
class RAVIX_API HashQuantReplaceMatcherConfig : public MatcherConfig {
 public:
  Type getType() const override { return HASH_QUANT_REPLACE_MATCHER; }

  std::string bigLmFilePath;
  std::string bigLmFilePathAsWritten;
  VocabularyConfig rootFstVocabulary;
  // Empty without a root-FST vocabulary.
  boost::shared_ptr<const UnkModelConfig> unkModel;
};

class RAVIX_API SubwordMatcherConfig : public MatcherConfig {
 public:
  Type getType() const override { return SUBWORD_MATCHER; }
  void collectFstFiles(FstFileList& files) const override;

  std::string fstName;
  std::string fstType;
  std::string fstFilePath;
  std::string fstFilePathAsWritten;
  VocabularyConfig rootFstVocabulary;
  boost::shared_ptr<const UnkModelConfig> unkModel;
  int32_t phiLabel = -1;
};

class RAVIX_API RescorerLmConfig {
 public:
  enum Type : int32_t {
    COST_CONDITIONED = 0,
    COST_SUBTRACTION = 1,
    NEURAL_WORD = 2,
    MULTI_LM = 3,
    SPECIAL_TOKENS_HANDLING_LM = 4,
    DETERMINISTIC_FST_LM = 5,
    GENERIC_FST_LM = 6,
    CACHE_LM = 7,
    CUSTOM_VOCAB_LM = 8,
    REMOTE_LM = 9,
    WORD_TO_SUBWORD_LM = 10,
    FULL_UTTERANCE_LM = 11,
    COMPOSITION_LM = 12,
  };
  virtual Type getType() const = 0;
  virtual bool isSubwordRescorer() const;
  virtual void collectFstFiles(FstFileList& files) const;
  virtual ~RescorerLmConfig();
};
using RescorerLmConfigPtr = boost::shared_ptr<const RescorerLmConfig>;

// One big n-gram model.
class RAVIX_API CostConditionedLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return COST_CONDITIONED; }
  void collectFstFiles(FstFileList& files) const override;

  std::string bigLmType;
  std::string bigLmFilePath;
  std::string bigLmFilePathAsWritten;
};

// A big and a small n-gram model whose costs are combined by subtraction.
class RAVIX_API CostSubtractionLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return COST_SUBTRACTION; }
  void collectFstFiles(FstFileList& files) const override;

  std::string bigLmType;
  std::string bigLmFilePath;
  std::string bigLmFilePathAsWritten;
  std::string smallLmType;
  std::string smallLmFilePath;
  std::string smallLmFilePathAsWritten;
  int32_t backoffId = 0;
};

class LmModel;
class ContextClusteringAlgoConfig;

// A recurrent network over words; its model record is read with the neural
// models.
class RAVIX_API NeuralWordLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return NEURAL_WORD; }
  bool isSubwordRescorer() const override { return subwordRescorer; }

  boost::shared_ptr<const LmModel> lmModel;
  boost::shared_ptr<const ContextClusteringAlgoConfig> contextClusteringAlgo;
  std::string startToken;
  std::string endToken;
  bool subwordRescorer = false;
};

// Weighted sum of the sub-models' costs; weights are not normalised.
class RAVIX_API MultiLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return MULTI_LM; }
  bool isSubwordRescorer() const override { return anySubwordRescorer; }
  // The sub-models' files in sub-model order.
  void collectFstFiles(FstFileList& files) const override;

  std::vector<RescorerLmConfigPtr> subLms;
  std::vector<float> lmWeights;
  bool anySubwordRescorer = false;
};

// A model that skips or switches rescoring at the configured tokens.
class RAVIX_API SpecialTokensHandlingLmConfig : public RescorerLmConfig {
 public:
  SpecialTokensHandlingLmConfig();
  Type getType() const override { return SPECIAL_TOKENS_HANDLING_LM; }
  bool isSubwordRescorer() const override;
  void collectFstFiles(FstFileList& files) const override;

  using TokenSet = std::unordered_set<std::string>;
  TokenSet utteranceStartTokens;
  TokenSet utteranceEndTokens;
  TokenSet noRescoreStartTokens;
  TokenSet noRescoreEndTokens;
  TokenSet ignoreScoreStartTokens;
  TokenSet ignoreScoreEndTokens;
  TokenSet rescoreStartTokens;
  TokenSet rescoreEndTokens;
  TokenSet skipRescoreTokens;
  std::array<std::string, 9> tokenKeys;
  std::vector<std::pair<uint8_t, uint8_t>> pairedSets;
  bool rescoringOnByDefault = true;
  int32_t version = 1;
  RescorerLmConfigPtr nestedLm;
};

// A deterministic FST supplied by name, walked arc by arc.
class RAVIX_API DeterministicFstLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return DETERMINISTIC_FST_LM; }
  bool isSubwordRescorer() const override { return subwordRescorer; }

  std::string fstName;
  int32_t phiLabel = -1;
  int32_t rhoLabel = -1;
  float autoBackoffWeight = std::numeric_limits<float>::infinity();
  float autoFinalWeight = std::numeric_limits<float>::infinity();
  MatchType matchType = MATCH_INPUT;
  std::string accumulationType;
  bool allowFailure = false;
  bool subwordRescorer = false;
};

// Where a subword model goes when a subword has no arc.
enum class BackoffPolicy : int32_t { BACKOFF_TO_START_STATE = 0, STAY_IN_CURRENT_STATE = 1, FOLLOW_PHI_LABELS = 2 };

// Any FST, composed through the configured matcher with a bounded set of
// active states.
class RAVIX_API GenericFstLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return GENERIC_FST_LM; }
  bool isSubwordRescorer() const override { return subwordRescorer; }
  // The matcher's files.
  void collectFstFiles(FstFileList& files) const override;

  boost::shared_ptr<const MatcherConfig> matcher;
  int32_t maxActive = -1;
  MatchType matchType = MATCH_INPUT;
  float autoFinalWeight = std::numeric_limits<float>::infinity();
  float beamWidth = std::numeric_limits<float>::infinity();
  std::string accumulationType;
  BackoffPolicy backoffPolicy = BackoffPolicy::BACKOFF_TO_START_STATE;
  bool subwordRescorer = false;
};

// Caches the nested model's answers.
class RAVIX_API CacheLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return CACHE_LM; }
  bool isSubwordRescorer() const override;
  void collectFstFiles(FstFileList& files) const override;

  RescorerLmConfigPtr nestedLm;
};

// The nested model over its own vocabulary: words outside it are scored by
// the unknown-word model.
class RAVIX_API CustomVocabLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return CUSTOM_VOCAB_LM; }
  bool isSubwordRescorer() const override;
  void collectFstFiles(FstFileList& files) const override;

  VocabularyConfig vocabulary;
  boost::shared_ptr<const UnkModelConfig> unkModel;
  RescorerLmConfigPtr nestedLm;
};

// A model served by another process: "tcp://host:port/path".
class RAVIX_API RemoteLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return REMOTE_LM; }

  std::string host;
  std::string port;
  std::string version;
  std::string path;
};

// Words split into subwords by a subword model, scored by the nested model.
class RAVIX_API WordToSubwordLmConfig : public RescorerLmConfig {
 public:
  enum ModelType : int32_t { SENTENCEPIECE = 0 };
  Type getType() const override { return WORD_TO_SUBWORD_LM; }
  void collectFstFiles(FstFileList& files) const override;

  std::string wordToSubwordSymbolTable;
  std::string subwordSymbolTable;
  std::string wordToSubwordModelFilePath;
  ModelType wordToSubwordModelType = SENTENCEPIECE;
  std::string startToken;
  std::string endToken;
  std::string unkToken;
  RescorerLmConfigPtr nestedLm;
};

// A network scoring whole hypotheses at once.
class RAVIX_API FullUtteranceLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return FULL_UTTERANCE_LM; }

  std::string modelType;
  std::string modelPath;
  std::string inputWordName;
  std::string sequenceInputName;
  std::string paddingMaskName;
  std::string vocabularyInput;
  std::string wordToSubwordModelFilePath;
  std::string startToken;
  std::string endToken;
  std::string paddingToken;
  boost::shared_ptr<const UnkModelConfig> unkModel;
  std::string positionLogprobName;
  std::string sentenceProbName;
  int32_t utteranceLengthLimit = 512;
  bool fullUtteranceTokenization = false;
  bool removeWhitespace = false;
};

// Component models combined by small networks; the networks' records are
// read with the neural models.
class RAVIX_API CompositionLmConfig : public RescorerLmConfig {
 public:
  Type getType() const override { return COMPOSITION_LM; }

  struct ComponentEntryConfig {
    std::string name;
    bool isDefault = false;
    bool isFullSentence = false;
    std::string embeddingFormat;
    std::string actEmbeddingPath;
    std::string intEmbeddingPath;
    RescorerLmConfigPtr lm;
  };
  // One of the composition's networks: its file, its recurrent inputs and
  // the outputs that feed them, and its layers by role. The context
  // encoder uses `wordInput` and `output` ("ctx_encod_out"); the others
  // the context encoding ("ctx_encod"), component embedding
  // ("comp_act_emb" / "comp_int_emb"), previous activations ("prev_act"),
  // previous end of sentence ("prev_eos"), the optional word start
  // ("word_start") and component difference ("comp_diff"), and output
  // ("activation_out" / "interpolation").
  struct NetworkConfig {
    std::string modelFormat;
    std::string modelPath;
    std::vector<std::string> recurrentInputs;
    std::vector<std::string> recurrentOutputs;
    std::string wordInput;
    std::string contextEncoding;
    std::string componentEmbedding;
    std::string previousActivation;
    std::string previousEos;
    std::string wordStart;
    std::string componentDifference;
    std::string output;
  };
  VocabularyConfig vocabulary;
  std::string startToken;
  std::string endToken;
  std::string unkToken;
  std::vector<boost::shared_ptr<const ComponentEntryConfig>> components;
  NetworkConfig contextEncoder;
  boost::optional<NetworkConfig> activation;
  NetworkConfig interpolation;
};

}  // namespace ravix
