/*
 * Scores feature vectors with a neural network and returns one clamped confidence for each. The
 * constructor checks that the extractor's width and the chosen output column fit the network
 * before it creates the inference context. Both estimate calls size a shared input matrix, fill it
 * as floats and hand over to run(), which propagates and reads the output column. The matrix and
 * the context are reused from call to call, so one estimator cannot serve two calls at the same
 * time.
 */
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kContextName = "MlpEstimator";
// How many feature vectors ahead a batch's conversion fetches.
constexpr size_t kRowsAhead = 16;
// Has to be a power of two, as prefetch() uses it as a mask.
constexpr uintptr_t kCacheLine = 64;

// Rounds the start down to a cache line so that the first, partly used line is fetched too. Ten
// doubles at address 1000 end at 1080, so the lines at 960 and 1024 are fetched.
void prefetch(const std::vector<double>& features) {
  const auto begin = reinterpret_cast<uintptr_t>(features.data()) & ~(kCacheLine - 1);
  const auto end = reinterpret_cast<uintptr_t>(features.data() + features.size());
  for (uintptr_t line = begin; line < end; line += kCacheLine) __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace

MlpEstimator::MlpEstimator(boost::shared_ptr<ConfidenceFeatexFactory> factory, std::string inputTag,
                           std::string outputTag, int32_t outputIndex, boost::shared_ptr<inference::Network> network)
    : ConfidenceEstimator(std::move(factory)),
      mInputTag(std::move(inputTag)),
      mOutputTag(std::move(outputTag)),
      mOutputIndex(outputIndex),
      mNetwork(std::move(network)) {
  // The members are tested, not the parameters, which have been moved from by now. These checks
  // come before the network and the factory are dereferenced below.
  RAVIX_ASSERT(!!featexFactory);
  RAVIX_ASSERT(!mInputTag.empty());
  RAVIX_ASSERT(!mOutputTag.empty());
  RAVIX_ASSERT(mNetwork);
  const int32_t outputDim = mNetwork->dnnRt.OutputDim(mOutputTag);
  if (mOutputIndex >= outputDim)
    RAVIX_THROW_AT("Output index (" + std::to_string(mOutputIndex) + ") must be less than the DNN output dimensions (" +
                   std::to_string(outputDim) + ").");
  // An extractor is created just to ask its width and is dropped at the end of the statement.
  const int32_t featexDim = featexFactory->create()->dimension();
  const int32_t inputDim = mNetwork->dnnRt.InputDim(mInputTag);
  if (featexDim != inputDim)
    RAVIX_THROW_AT(std::string("Confidence DNN and feature extractor dimensions differ.") +
                   " FeatexOut: " + std::to_string(featexDim) + " DnnRtIn: " + std::to_string(inputDim));
  mContext = inference::mapRecurrentComponents(*mNetwork, kContextName, false, {}, {}, 1, true);
}

double MlpEstimator::estimate(const std::vector<double>& features) {
  fitInput(1, features.size());
  for (size_t c = 0; c < features.size(); ++c) mInput(0, static_cast<int>(c)) = static_cast<float>(features[c]);
  return run().at(0);
}

std::vector<double> MlpEstimator::estimateBatch(const FeatureVectors& featureVectors) {
  if (featureVectors.empty()) throw std::domain_error("Empty Set Of Feature Vectors");
  const size_t rows = featureVectors.size();
  const size_t columns = featureVectors.front().get().size();
  fitInput(rows, columns);
  // Checked while converted, in one pass over the vectors, each fetched
  // ahead of its turn: they lie apart in memory.
  for (size_t r = 0; r < rows; ++r) {
    // With 40 rows, rows 0 to 23 fetch rows 16 to 39; the first 16 are read without a fetch.
    if (r + kRowsAhead < rows) prefetch(featureVectors[r + kRowsAhead].get());
    const std::vector<double>& features = featureVectors[r].get();
    if (features.empty()) throw std::domain_error("Empty Set Of Feature Vectors");
    if (features.size() != columns) throw std::domain_error("Inconsistent Feature Vector Sizes");
    float* row = mInput.RowData(static_cast<int>(r));
    for (size_t c = 0; c < columns; ++c) row[c] = static_cast<float>(features[c]);
  }
  return run();
}

// Neither estimate call does this, so state the context carries between passes stays until the
// caller resets it.
void MlpEstimator::resetState() { mContext->resetState(); }

void MlpEstimator::fitInput(size_t rows, size_t columns) {
  // A matrix of the right size keeps its old values, so callers must overwrite every cell.
  if (static_cast<size_t>(mInput.NumRows()) == rows && static_cast<size_t>(mInput.NumCols()) == columns) return;
  mInput.Resize(static_cast<int>(rows), static_cast<int>(columns), TensilRt::kaldi::kStrideEqualNumCols);
}

// One pass over the input's rows; the clamped confidence column of every
// output row, read where the runtime keeps it.
std::vector<double> MlpEstimator::run() {
  mContext->setInput(mInputTag, mInput);
  mContext->propagate();
  const inference::Matrix& output = mContext->getOutput(mOutputTag);
  std::vector<double> confidences;
  confidences.reserve(output.NumRows());
  for (int r = 0; r < output.NumRows(); ++r) confidences.push_back(clampConfidence(output(r, mOutputIndex)));
  return confidences;
}

}  // namespace ravix
