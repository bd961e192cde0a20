/*
 * Turns a neural language model's output vector into the cost of a single word, a negative log
 * value where lower is better. A factory picks the scorer from the config's type tag: one reads
 * the word's entry directly, the other computes just that word's score from a weight row and a
 * bias, so the whole vocabulary is never evaluated. Weights and bias come through the matrix cache
 * as shared pointers, and their shapes are checked once at construction, before scoring relies on
 * them.
 */
#include "ravix/decoder/nlm_output_layers.h"

#include <cblas.h>

#include <cmath>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {

// Below this the logistic cost is -e itself: exp(-e) would overflow.
constexpr float kLogisticLinearBelow = -20.0f;

void checkIndex(int32_t index, size_t size) {
  if (index < 0 || static_cast<size_t>(index) >= size) {
    throw std::out_of_range("Output index " + std::to_string(index) + " is outside the vocabulary of " +
                            std::to_string(size) + " words");
  }
}

}  // namespace

NlmDecoderConfig::~NlmDecoderConfig() = default;
NlmEmbeddingDecoder::~NlmEmbeddingDecoder() = default;

SelfNormAffine::SelfNormAffine(boost::shared_ptr<kaldi::Matrix<float>> linearityMatrix,
                               boost::shared_ptr<kaldi::Matrix<float>> bias,
                               SelfNormAffineDecoderConfig::ActivationType activation, int32_t vocabSize)
    : linearity(std::move(linearityMatrix)), mBias(std::move(bias)), mActivationType(activation) {
  RAVIX_ASSERT(mBias->NumRows() == 1);
  // One bias column per weight row: cost() checks the index against the rows alone, so its bias
  // read depends on this equality.
  RAVIX_ASSERT(mBias->NumCols() == linearity->NumRows());
  RAVIX_ASSERT(mBias->NumCols() == vocabSize);
}

float SelfNormAffine::cost(const float* output, size_t size, int32_t index) const {
  checkIndex(index, static_cast<size_t>(linearity->NumRows()));
  // cblas_sdot is told only the column count, so a shorter output would be read past its end.
  if (size != static_cast<size_t>(linearity->NumCols())) {
    throw std::invalid_argument("Network output of " + std::to_string(size) + " values for an output layer of " +
                                std::to_string(linearity->NumCols()) + " inputs");
  }
  const float e = cblas_sdot(linearity->NumCols(), output, 1, linearity->RowData(index), 1) + (*mBias)(0, index);
  if (mActivationType == SelfNormAffineDecoderConfig::ActivationType::LOGISTIC) {
    // This is -log(sigmoid(e)): e = 0 costs log 2, about 0.693. At e = -20 the exact cost exceeds
    // 20 by about 2e-9, less than a float can show there, so the switch leaves no visible step.
    return e < kLogisticLinearBelow ? -e : std::log1p(std::exp(-e));
  }
  RAVIX_ASSERT(mActivationType == SelfNormAffineDecoderConfig::ActivationType::NONE);
  return -e;
}

float WordSelector::cost(const float* output, size_t size, int32_t index) const {
  checkIndex(index, size);
  // The entry is used as a probability, without normalising: 0.25 costs about 1.386, and 0 costs
  // infinity.
  return -std::log(output[index]);
}

boost::shared_ptr<kaldi::Matrix<float>> loadKaldiMatrix(KaldiMatrixCache& matrices, const std::string& path) {
  return matrices.get(path);
}

boost::shared_ptr<NlmEmbeddingDecoder> createNlmEmbeddingDecoder(const boost::shared_ptr<const NlmDecoderConfig>& config,
                                                                 KaldiMatrixCache& matrices, int32_t vocabSize) {
  switch (config->getType()) {
    case NlmDecoderConfig::WORD_SELECTOR:
      return boost::shared_ptr<NlmEmbeddingDecoder>(new WordSelector());
    case NlmDecoderConfig::SELF_NORM_AFFINE: {
      // The cast is unchecked, so a config reporting this type must really be a
      // SelfNormAffineDecoderConfig.
      const auto& affine = static_cast<const SelfNormAffineDecoderConfig&>(*config);
      auto linearity = loadKaldiMatrix(matrices, affine.linearityPath);
      auto bias = loadKaldiMatrix(matrices, affine.biasPath);
      return boost::shared_ptr<NlmEmbeddingDecoder>(
          new SelfNormAffine(std::move(linearity), std::move(bias), affine.activationType, vocabSize));
    }
  }
  // Reached only by a type value without a case, since both cases return.
  throw std::invalid_argument("Unsupported Embeding Decoder type enum [" +
                              std::to_string(static_cast<int32_t>(config->getType())) + "].");
}

}  // namespace ravix
