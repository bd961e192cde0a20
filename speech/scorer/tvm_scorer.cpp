/*
 * Runs one TVM network over a sliding window of features and publishes its outputs as a score
 * shelf. Frames enter a ring of floats; computeScores() lays them out contiguously, copies them
 * into the network input, runs the graph and reads the outputs into one buffer, keyword scores
 * after the main ones. The runtime environment comes from a pool and carries the network's state
 * from one run to the next, so calls must follow the order of the audio, with reset() between
 * sessions.
 */
#include "ravix/scorer/tvm_scorer.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/scorer/batch_scorer.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr size_t kLargestWindowValues = size_t(1) << 30;
constexpr unsigned kReplacedFromPoolMinimum = 2;

int32_t product(const std::vector<int64_t>& shape) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return static_cast<int32_t>(n);
}

// Negative sizes count as 0. The multiplication is done in size_t, so 40 features by 30 frames
// give 1200 values, while 2^30 or more throw before the ring allocates.
size_t windowCapacity(int32_t features, int32_t frames) {
  const size_t capacity = static_cast<size_t>(std::max(features, 0)) * static_cast<size_t>(std::max(frames, 0));
  if (capacity >= kLargestWindowValues) throw std::length_error("circular_buffer");
  return capacity;
}

}  // namespace

void TvmScorer::dumpFloats(VectorDump& dump, const std::string& name, const float* values, size_t count) {
  kaldi::Vector<float> copy(static_cast<int32_t>(count));
  std::copy(values, values + count, copy.Data());
  dump.appendVector(name, copy);
}

OneDimensionalSlidingFeatureWindow::OneDimensionalSlidingFeatureWindow(int32_t numFeaturesPerFrame, int32_t numFrames)
    : mRing(windowCapacity(numFeaturesPerFrame, numFrames)), mNumFeaturesPerFrame(numFeaturesPerFrame) {}

void OneDimensionalSlidingFeatureWindow::push(const float* features, int32_t numFeatures) {
  if (features == nullptr) RAVIX_THROW_AT("assertion \"features != __null\" failed");
  RAVIX_ASSERT(numFeatures == mNumFeaturesPerFrame);
  // Inserting at the end of a full ring overwrites the oldest values, so the window slides by one
  // frame per push.
  mRing.insert(mRing.end(), features, features + numFeatures);
}

// linearize() may move the stored values to make them contiguous, so the returned pointer holds
// only until the next push or clear.
FeatureRowView OneDimensionalSlidingFeatureWindow::view() {
  const float* first = mRing.linearize();
  return FeatureRowView{mRing.size(), first};
}

// An absent keyword shape is tested for because product() of an empty shape is 1, not 0.
TvmScorer::TvmScorer(const TvmScorerConfig& config, boost::shared_ptr<OneDimensionalSlidingFeatureWindow> window,
                     boost::shared_ptr<TvmRtPoolBase> pool, boost::shared_ptr<VectorDump> inputDump,
                     boost::shared_ptr<VectorDump> outputDump)
    : mWindow(std::move(window)),
      mInputSize(static_cast<int32_t>(config.initializeFrameCount * config.numFeaturesInput)),
      mPool(std::move(pool)),
      mConfig(config),
      mNumScores(product(config.outputShape)),
      mNumKeywordScores(config.keywordShape.empty() ? 0 : product(config.keywordShape)),
      mScores(static_cast<size_t>(mNumScores + mNumKeywordScores), 0.0f),
      mInputDump(std::move(inputDump)),
      mOutputDump(std::move(outputDump)) {
  RAVIX_ASSERT(mWindow && mPool);
  publishShallowShelf();
  mEnv = mPool->take();
}

TvmScorer::~TvmScorer() {
  // With a configured minimum of 2 or more the used environment is discarded through the pool;
  // otherwise it is left to the member's own destruction.
  if (mConfig.inventorySizeMin >= kReplacedFromPoolMinimum && mEnv) mPool->discard(std::move(mEnv));
}

void TvmScorer::publishShallowShelf() {
  mShelf = boost::make_shared<ShallowScoreShelf>(mScores.data(), mScores.data(), static_cast<int>(mScores.size()),
                                                 UPSAMPLING_DEFAULT_SKIP);
}

void TvmScorer::setUpsamplingMode(int) {
  throw std::runtime_error("Upsampling not handled by the TVM scorer, see tvm_feature_scorer_processor.");
}

// The shelf is dropped here and made again by the next computeScores().
void TvmScorer::reset() {
  mShelf.reset();
  mEnv->resetState();
}

void TvmScorer::computeScores() {
  const FeatureRowView window = mWindow->view();
  RAVIX_ASSERT(window.size >= static_cast<size_t>(mInputSize));
  tvm::runtime::NDArray& input = mEnv->inputArray();
  // Only the first mInputSize values, the oldest in the window, are used. TVM checks the byte
  // count against the array, so initializeFrameCount times numFeaturesInput must equal the element
  // count of inputShape: 4 frames of 40 features need 160 elements.
  input.CopyFromBytes(window.data, static_cast<size_t>(mInputSize) * sizeof(float));
  mEnv->setInputFunction()(mConfig.inputName, input);
  if (mInputDump) dumpFloats(*mInputDump, mConfig.inputName, window.data, static_cast<size_t>(mInputSize));
  mEnv->runFunction()();
  // The outputs are read once, straight into the score buffer.
  mEnv->getOutputFunction()(0).AsNDArray().CopyToBytes(mScores.data(), static_cast<size_t>(mNumScores) * sizeof(float));
  if (mNumKeywordScores > 0) {
    mEnv->getOutputFunction()(1).AsNDArray().CopyToBytes(mScores.data() + mNumScores,
                                                          static_cast<size_t>(mNumKeywordScores) * sizeof(float));
  }
  publishShallowShelf();
  if (mOutputDump) dumpFloats(*mOutputDump, "output", mScores.data(), mScores.size());
  // Hands this run's buffer state to the next run; without it the network would see the same past
  // again.
  mEnv->advanceRingBuffers();
}

}  // namespace ravix
