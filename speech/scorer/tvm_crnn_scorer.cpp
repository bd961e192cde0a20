/*
 * Runs one network step for several decoders, each owning a block of the scores, keyword outputs
 * and LSTM state. A step first runs the base scorer and checks that the current decoder's state
 * row went in as zero; only then do the decoders advance, since the check needs the old position.
 * The scores are regrouped, rotated and published with one row per decoder. Last, the state output
 * is fed back with the newly current decoder's row cleared, which is the row the next step checks.
 */
#include <boost/make_shared.hpp>

#include "ravix/scorer/tvm_scorer.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

const char* const kDefaultComponent = "default";

std::vector<float> valuesOf(const tvm::runtime::NDArray& array) {
  std::vector<float> values(array.ByteSize() / sizeof(float));
  array.CopyToBytes(values.data(), array.ByteSize());
  return values;
}

}  // namespace

void TvmCrnnScorer::computeScores() {
  TvmScorer::computeScores();
  if (!isLstmStateReset()) util::logMessage(util::LOG_WARN, "TVM LSTM CRNN model are not reset successfully");
  advanceDecoders();
  const uint32_t n = decoderCount(kDefaultComponent);
  const size_t s = static_cast<size_t>(mNumScores) / n;
  const size_t k = static_cast<size_t>(mNumKeywordScores) / n;
  std::vector<float> orderedOutput;
  orderedOutput.reserve(mScores.size());
  // With two decoders and four scores and keyword values, {s0..s3, k0..k3} becomes {s0, s1, k0,
  // k1, s2, s3, k2, k3}. Both counts must divide evenly by n: a remainder would be left out and
  // trip the assertion below.
  for (uint32_t g = 0; g < n; ++g) {
    orderedOutput.insert(orderedOutput.end(), mScores.begin() + g * s, mScores.begin() + (g + 1) * s);
    if (mNumKeywordScores > 0) {
      const auto keyword = mScores.begin() + mNumScores;
      orderedOutput.insert(orderedOutput.end(), keyword + g * k, keyword + (g + 1) * k);
    }
  }
  RAVIX_ASSERT(orderedOutput.size() == mScores.size());
  mScores = rotateScores(kDefaultComponent, orderedOutput);
  publishMatrixShelf();
  if (mOutputDump) dumpFloats(*mOutputDump, "sorted_output", mScores.data(), mScores.size());
  propagateLstmState();
}

void TvmCrnnScorer::publishMatrixShelf() {
  const uint32_t n = decoderCount(kDefaultComponent);
  mShelf = boost::make_shared<MatrixScoreShelf>(mScores, static_cast<int32_t>(n),
                                                static_cast<int32_t>(mScores.size() / n));
}

void TvmCrnnScorer::reset() {
  TvmScorer::reset();
  resetDecoders();
  mShelf.reset();
}

bool TvmCrnnScorer::isLstmStateReset() {
  for (const TvmRtEnv::LstmNode& node : mEnv->lstmNodes()) {
    const size_t d = static_cast<size_t>(node.shape.back());
    const size_t i = currentDecoder(node.name);
    const std::vector<float> state = valuesOf(mEnv->getInputFunction()(node.name).AsNDArray());
    for (size_t v = i * d; v < i * d + d && v < state.size(); ++v) {
      if (state[v] != 0.0f) return false;
    }
  }
  return true;
}

void TvmCrnnScorer::propagateLstmState() {
  for (const TvmRtEnv::LstmNode& node : mEnv->lstmNodes()) {
    const size_t n = decoderCount(node.name);
    const size_t i = currentDecoder(node.name);
    const size_t d = static_cast<size_t>(node.shape.back());
    tvm::runtime::NDArray state = mEnv->getOutputFunction()(node.outputIndex).AsNDArray();
    std::vector<float> values = valuesOf(state);
    RAVIX_ASSERT(values.size() >= n * d && i * d + d <= values.size());
    if (mOutputDump) dumpFloats(*mOutputDump, node.name, values.data(), n * d);
    // The clearing comes after the output dump, which thus shows the state as the network produced
    // it, while the input dump shows the cleared one.
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(i * d), values.begin() + static_cast<std::ptrdiff_t>(i * d + d),
              0.0f);
    state.CopyFromBytes(values.data(), values.size() * sizeof(float));
    mEnv->setInputFunction()(node.name, state);
    if (mInputDump) dumpFloats(*mInputDump, node.name, values.data(), n * d);
  }
}

}  // namespace ravix
