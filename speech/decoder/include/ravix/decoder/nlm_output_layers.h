// The output layers of the neural word models: they turn the network's
// output for one history into the cost (negative natural log-probability)
// of one word, without normalising over the vocabulary.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/models/model_element_caches.h"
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

class RAVIX_API NlmEmbeddingDecoder {
 public:
  // The cost of word `index` given the network output of `size` floats.
  virtual float cost(const float* output, size_t size, int32_t index) const = 0;
  virtual ~NlmEmbeddingDecoder();
};

// e = output . linearity[w] + bias[w]; the cost is -e, or with the logistic
// activation -ln(sigmoid(e)).
class RAVIX_API SelfNormAffine : public NlmEmbeddingDecoder {
 public:
  SelfNormAffine(boost::shared_ptr<kaldi::Matrix<float>> linearity, boost::shared_ptr<kaldi::Matrix<float>> bias,
                 SelfNormAffineDecoderConfig::ActivationType activation, int32_t vocabSize);
  float cost(const float* output, size_t size, int32_t index) const override;

  const boost::shared_ptr<kaldi::Matrix<float>>& linearityMatrix() const { return linearity; }
  const boost::shared_ptr<kaldi::Matrix<float>>& biasMatrix() const { return mBias; }

 private:
  boost::shared_ptr<kaldi::Matrix<float>> linearity;
  boost::shared_ptr<kaldi::Matrix<float>> mBias;
  SelfNormAffineDecoderConfig::ActivationType mActivationType;
};

// -ln(output[w]).
class RAVIX_API WordSelector : public NlmEmbeddingDecoder {
 public:
  float cost(const float* output, size_t size, int32_t index) const override;
};

// The output layer of the configuration; self-normalised layers share their
// matrices through the cache. Throws std::invalid_argument for another type.
RAVIX_API boost::shared_ptr<NlmEmbeddingDecoder> createNlmEmbeddingDecoder(
    const boost::shared_ptr<const NlmDecoderConfig>& config, KaldiMatrixCache& matrices, int32_t vocabSize);

// The Kaldi matrix of the file, shared while some user holds it.
RAVIX_API boost::shared_ptr<kaldi::Matrix<float>> loadKaldiMatrix(KaldiMatrixCache& matrices,
                                                                  const std::string& path);

}  // namespace ravix
