// The records of a second-pass lattice rescorer as configured: the
// rescoring algorithm with its own setting, and the model selector that
// chooses the language model per result (one model, a classifier over the
// one-best words, the decoder's class-selector output, or a choice between
// empty and non-empty one-best results). Immutable once filled; shared by
// pointer between the decoder configuration and the rescorer factory.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ravix/config/rescorer_lm_config.h"

namespace ravix {

// The classifier that picks a class from an utterance's one-best words.
struct ClassifierConfig {
  enum Type : int32_t { ONE_BEST_ASR = 0 };
  // What the network's outputs are ("output_posteriors").
  enum OutputType : int32_t { OUTPUT_POSTERIORS = 0 };
  struct Inputs {
    std::string word = "Embedding";
    VocabularyConfig vocabulary;
    std::string unkToken;
  };
  struct Thresholds {
    std::unordered_map<std::string, double> classThresholds;
    std::string defaultClass;
  };

  Type classifierType = ONE_BEST_ASR;
  std::string modelPath;
  Inputs inputs;
  OutputType outputType = OUTPUT_POSTERIORS;
  std::vector<std::string> classLabels;
  Thresholds thresholds;
  std::string muteTokensConfigPath;
};

// The class name that stands for "no language model".
constexpr const char kNoRescoreClass[] = "no_rescore";

using ClassModels = std::unordered_map<std::string, RescorerLmConfigPtr>;

class RescorerModelSelectorConfig {
 public:
  enum Type : int32_t {
    DEFAULT = 0,
    CONTAINING_CLASSIFIER = 1,
    USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD = 2,
    EMPTY_ONE_BEST = 3,
  };

  virtual ~RescorerModelSelectorConfig() = default;
  virtual Type getType() const = 0;
  virtual boost::optional<ClassifierConfig> getClassifierConfig() const { return boost::none; }
  virtual ClassModels getClassModels() const { return {}; }

  // Empty when the selected class rescores nothing.
  RescorerLmConfigPtr defaultModel;
};

// Always `defaultModel`.
class DefaultModelSelectorConfig : public RescorerModelSelectorConfig {
 public:
  Type getType() const override { return DEFAULT; }
};

// A classifier's class names the model; `defaultModel` is the model of the
// classifier's default class.
class ClassifierModelSelectorConfig : public RescorerModelSelectorConfig {
 public:
  Type getType() const override { return selectorType; }
  boost::optional<ClassifierConfig> getClassifierConfig() const override { return classifierConfig; }
  ClassModels getClassModels() const override { return classModels; }

  // CONTAINING_CLASSIFIER or USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD.
  Type selectorType = CONTAINING_CLASSIFIER;
  ClassifierConfig classifierConfig;
  ClassModels classModels;
};

// `defaultModel` rescores results whose one-best is empty (after muting);
// the others go to `nonEmptyModel`, or to the nested selector when one is
// set.
class EmptyOneBestSelectorConfig : public RescorerModelSelectorConfig {
 public:
  Type getType() const override { return EMPTY_ONE_BEST; }

  RescorerLmConfigPtr nonEmptyModel;
  std::unique_ptr<RescorerModelSelectorConfig> nonEmptySelector;
  std::string emptyClassName;
  std::string nonEmptyClassName;
  std::unordered_set<std::string> muteTokens;
};

// One second-pass rescorer: its algorithm and its model selector.
class RescorerConfig {
 public:
  enum Type : int32_t { N_BEST = 0, PUSH_FORWARD = 1 };

  virtual ~RescorerConfig() = default;
  virtual Type getType() const = 0;

  // Never null once configured.
  std::unique_ptr<RescorerModelSelectorConfig> modelSelectorConfig;
};
using RescorerConfigPtr = boost::shared_ptr<const RescorerConfig>;

// Rescores the n best distinct word sequences.
class NBestRescorerConfig : public RescorerConfig {
 public:
  Type getType() const override { return N_BEST; }
  uint32_t nBestThreshold = 1;
};

// Rescores the whole lattice, keeping at most `histogramThreshold`
// language-model hypotheses per lattice state (all bits set: no limit).
class PushForwardRescorerConfig : public RescorerConfig {
 public:
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
  Type getType() const override { return PUSH_FORWARD; }
  uint32_t histogramThreshold = kNoLimit;
};

}  // namespace ravix
