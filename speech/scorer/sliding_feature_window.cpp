#include "ravix/scorer/sliding_feature_window.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>

#include "ravix/primitives/frame_payload.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

int checkedBatchSize(int batchSize) {
  if (batchSize <= 0) throw std::runtime_error("Scorer batch size must be greater than 0");
  return batchSize;
}

// Rows 1..N-1 move to 0..N-2 in one block move.
template <typename T>
void moveUp(TwoDimArray<T>& m) {
  if (m.numRows() <= 1) return;
  std::memmove(m.row(0), m.row(1), static_cast<size_t>(m.stride()) * static_cast<size_t>(m.numRows() - 1) * sizeof(T));
}

template <typename T>
void copyIntoLastRow(TwoDimArray<T>& m, const kaldi::VectorBase<float>& features) {
  RAVIX_ASSERT(features.Dim() == m.numCols());
  std::copy(features.Data(), features.Data() + features.Dim(), m.row(m.numRows() - 1));
}

void squareLastRow(TwoDimArray<float>& m) {
  float* row = m.row(m.numRows() - 1);
  for (int32_t d = 0; d < m.numCols(); ++d) row[d] *= row[d];
}

}  // namespace

SlidingFeatureWindowAbc::~SlidingFeatureWindowAbc() = default;
BatchFeatureSource::~BatchFeatureSource() = default;

MatrixRows BatchFeatureSource::newestRows(int n) {
  const TwoDimArray<float>& m = getFeatureMatrix();
  RAVIX_ASSERT(n > 0 && n <= m.numRows());
  return MatrixRows{m.row(m.numRows() - n), n, m.numCols(), m.stride()};
}

// ---- float windows

SlidingFirstOrderFeatureWindow::SlidingFirstOrderFeatureWindow(int batchSize)
    : size_(checkedBatchSize(batchSize)), framesToFill_(size_) {}

void SlidingFirstOrderFeatureWindow::create(int32_t dim) { features_.allocate(size_, dim); }

void SlidingFirstOrderFeatureWindow::moveRows() { moveUp(features_); }

void SlidingFirstOrderFeatureWindow::fillLastRow(const kaldi::VectorBase<float>& features) {
  copyIntoLastRow(features_, features);
}

void SlidingFirstOrderFeatureWindow::pushFrame(const kaldi::VectorBase<float>& features) {
  if (features_.empty()) create(features.Dim());
  shift();
  fillLastRow(features);
}

int SlidingFirstOrderFeatureWindow::shift() {
  if (size_ > 1 && !features_.empty()) moveRows();
  if (framesToFill_ > 0) --framesToFill_;
  return framesToFill_;
}

int SlidingFirstOrderFeatureWindow::reset() {
  features_.release();
  framesToFill_ = size_;
  return size_;
}

MatrixRows SlidingFirstOrderFeatureWindow::rows(int32_t first) const {
  return MatrixRows{features_.row(first), features_.numRows() - first, features_.numCols(), features_.stride()};
}

boost::shared_ptr<MatrixRows> SlidingFirstOrderFeatureWindow::getFrameView(int i) {
  RAVIX_ASSERT(i >= 0 && i < features_.numRows());
  return boost::make_shared<MatrixRows>(MatrixRows{features_.row(i), 1, features_.numCols(), features_.stride()});
}

void SlidingFirstAndSecondDiagOrderFeatureWindow::create(int32_t dim) {
  SlidingFirstOrderFeatureWindow::create(dim);
  squared_.allocate(size_, dim);
}

void SlidingFirstAndSecondDiagOrderFeatureWindow::moveRows() {
  SlidingFirstOrderFeatureWindow::moveRows();
  moveUp(squared_);
}

void SlidingFirstAndSecondDiagOrderFeatureWindow::fillLastRow(const kaldi::VectorBase<float>& features) {
  SlidingFirstOrderFeatureWindow::fillLastRow(features);
  copyIntoLastRow(squared_, features);
  squareLastRow(squared_);
}

int SlidingFirstAndSecondDiagOrderFeatureWindow::reset() {
  squared_.release();
  return SlidingFirstOrderFeatureWindow::reset();
}

MatrixRows SlidingFirstAndSecondDiagOrderFeatureWindow::squaredRows(int32_t first) const {
  return MatrixRows{squared_.row(first), squared_.numRows() - first, squared_.numCols(), squared_.stride()};
}

// ---- quantised windows

QuantizedSlidingFirstOrderFeatureWindow::QuantizedSlidingFirstOrderFeatureWindow(
    int batchSize, boost::shared_ptr<const FixedPointQuantizer> quantizer)
    : size_(checkedBatchSize(batchSize)), quantizer_(std::move(quantizer)), framesToFill_(size_) {}

void QuantizedSlidingFirstOrderFeatureWindow::create(int32_t dim) {
  features_.allocate(size_, dim);
  quantized_.allocate(size_, quantizer_->aligned(dim));
}

// The quantised rows move with the float rows: a flush shifts without
// pushing.
void QuantizedSlidingFirstOrderFeatureWindow::moveRows() {
  moveUp(features_);
  moveUp(quantized_);
}

void QuantizedSlidingFirstOrderFeatureWindow::fillLastRow(const kaldi::VectorBase<float>& features) {
  copyIntoLastRow(features_, features);
}

void QuantizedSlidingFirstOrderFeatureWindow::requantize() { quantizer_->quantizeRows(features_, quantized_); }

void QuantizedSlidingFirstOrderFeatureWindow::pushFrame(const kaldi::VectorBase<float>& features) {
  if (features_.empty()) create(features.Dim());
  shift();
  fillLastRow(features);
  requantize();
}

int QuantizedSlidingFirstOrderFeatureWindow::shift() {
  if (size_ > 1 && !features_.empty()) moveRows();
  if (framesToFill_ > 0) --framesToFill_;
  return framesToFill_;
}

int QuantizedSlidingFirstOrderFeatureWindow::reset() {
  features_.release();
  quantized_.release();
  framesToFill_ = size_;
  return size_;
}

void QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow::create(int32_t dim) {
  QuantizedSlidingFirstOrderFeatureWindow::create(dim);
  squared_.allocate(size_, dim);
  quantizedSquared_.allocate(size_, quantizer_->aligned(dim));
}

void QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow::moveRows() {
  QuantizedSlidingFirstOrderFeatureWindow::moveRows();
  moveUp(squared_);
  moveUp(quantizedSquared_);
}

void QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow::fillLastRow(const kaldi::VectorBase<float>& features) {
  QuantizedSlidingFirstOrderFeatureWindow::fillLastRow(features);
  copyIntoLastRow(squared_, features);
  squareLastRow(squared_);
}

void QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow::requantize() {
  QuantizedSlidingFirstOrderFeatureWindow::requantize();
  quantizer_->quantizeRowsHalfNegated(squared_, quantizedSquared_);
}

int QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow::reset() {
  squared_.release();
  quantizedSquared_.release();
  return QuantizedSlidingFirstOrderFeatureWindow::reset();
}

// ---- processor

SlidingFeatureWindowScorerProcessor::SlidingFeatureWindowScorerProcessor(
    std::shared_ptr<RecognitionContext> context, boost::shared_ptr<SlidingFeatureWindowAbc> window,
    boost::shared_ptr<ScorerAbc> scorer, bool allowUpsampling, uint32_t upsamplingBacklogThreshold)
    : FeatureScorerProcessorAbc("SlidingFeatureWindowScorer", std::move(context), false),
      window_(std::move(window)), mScorer(std::move(scorer)), allowUpsampling_(allowUpsampling),
      upsamplingBacklogThreshold_(upsamplingBacklogThreshold) {}

void SlidingFeatureWindowScorerProcessor::process(PayloadPtr payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const auto features = payload->channelFeature(primitives::FeatureTypeT(), 0);
  RAVIX_ASSERT(features);
  window_->pushFrame(*features);
  mFramePayloadBuffer.push_back(std::move(payload));
  if (window_->framesToFill() == 0) scoreOldest();
}

int SlidingFeatureWindowScorerProcessor::upsamplingModeFor(const FramePayload& payload) const {
  if (!allowUpsampling_) return 1;
  uint64_t backlog = 0;
  const auto& audio = payload.originalAudio();
  if (audio && audio->bufferInfo()) backlog = static_cast<uint64_t>(audio->bufferInfo()->getBacklogSamples());
  if (upsamplingBacklogThreshold_ == 0 || upsamplingBacklogThreshold_ < backlog) return 3;
  return 2;
}

void SlidingFeatureWindowScorerProcessor::scoreOldest() {
  RAVIX_ASSERT(!mFramePayloadBuffer.empty());
  const PayloadPtr payload = mFramePayloadBuffer.front();
  mScorer->setUpsamplingMode(upsamplingModeFor(*payload));
  mScorer->computeScores();
  RAVIX_ASSERT(!mScorer->done());
  const boost::shared_ptr<ScoreShelfAbc> shelf = mScorer->getScoreShelf();
  payload->addScoreShelf(shelf, primitives::FeatureTypeT(), DECODING_SCORES, "");
  recordScoredFeatures(*payload, mScorer->getCurrentFeatures(), 0);
  publish(payload);
  mFramePayloadBuffer.pop_front();
}

void SlidingFeatureWindowScorerProcessor::onSessionEnd() {
  const int n = window_->windowSize();
  if (window_->framesToFill() != n) {
    int i = n;
    while (window_->framesToFill() > 1) {
      window_->shift();
      --i;
    }
    for (int k = 0; k < i - 1; ++k) {
      window_->shift();
      scoreOldest();
    }
  }
  window_->reset();
  mScorer->reset();
  RAVIX_ASSERT(mFramePayloadBuffer.empty());
}

}  // namespace ravix
