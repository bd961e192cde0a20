// The model record of a neural rescoring language model: its network file
// and layers, its vocabularies, unknown-word model, output layer and
// auxiliary inputs.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix/util/tensor_provider.h"
#include "ravix_export.h"

namespace ravix {

// The configured kind of output layer.
class RAVIX_API NlmDecoderConfig {
 public:
  enum Type : int32_t { WORD_SELECTOR = 0, SELF_NORM_AFFINE = 1 };
  virtual ~NlmDecoderConfig();
  virtual Type getType() const = 0;
};

// The network's output already holds normalised word probabilities.
class RAVIX_API WordSelectorNlmDecoderConfig : public NlmDecoderConfig {
 public:
  Type getType() const override { return WORD_SELECTOR; }
};

// An affine layer trained to be self-normalised, read from two Kaldi matrix
// files (vocabulary-size rows by hidden-size columns; one row of
// vocabulary-size bias columns).
class RAVIX_API SelfNormAffineDecoderConfig : public NlmDecoderConfig {
 public:
  enum class ActivationType : int32_t { NONE = 0, LOGISTIC = 1 };
  Type getType() const override { return SELF_NORM_AFFINE; }

  std::string linearityPath;
  std::string biasPath;
  ActivationType activationType = ActivationType::NONE;
};

class RAVIX_API LmModel {
 public:
  // "ONNX", or the network runtime's own format.
  std::string modelFormat;
  std::string modelPath;
  boost::optional<VocabularyConfig> inputVocabulary;
  boost::optional<VocabularyConfig> outputVocabulary;
  boost::shared_ptr<const UnkModelConfig> unkModel;
  std::string inputComponentName;
  std::string outputComponentName;
  std::vector<std::string> recurrentInputs;
  std::vector<std::string> recurrentOutputs;
  boost::shared_ptr<const NlmDecoderConfig> decoder;
  std::vector<AuxiliaryInput> auxiliaryInputs;
  boost::optional<std::string> attentionInputName;
  // Sub-word models: the unit on which the model does not advance.
  int32_t passThroughLabel = -1;
};

}  // namespace ravix
