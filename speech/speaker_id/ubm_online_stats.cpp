/*
 * Gathers, frame by frame, the statistics from which a speaker i-vector is solved, and recomputes
 * that vector at a set frame interval while frames keep arriving. The processor hands speech
 * frames and their posteriors to one of two accumulators: one folds each frame straight into the
 * rank-sized linear system, the other keeps sums per Gaussian and builds that system when a vector
 * is requested. Both leave the solving to solveIVector. Each frame replaces the current statistics
 * with an updated copy under mutex_, so a reader needs the lock only to fetch them.
 */
#include "ravix/speaker_id/ubm_online_stats.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <numeric>
#include <stdexcept>
#include <string>

#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/score_shelf.h"
#include "ravix/util/located_error.h"

namespace ravix {

UbmOnlineStatsAccumulator::UbmOnlineStatsAccumulator(boost::shared_ptr<kaldi::DiagGmm> ubm, ProjectionTable ttInvCovT,
                                                     ProjectionTable ttInvCov, UbmOnlineConfig config)
    : ubm_(std::move(ubm)),
      ttInvCovT_(std::move(ttInvCovT)),
      ttInvCov_(std::move(ttInvCov)),
      config_(config),
      history_(kHistoryCapacity) {
  // The emptiness test must stand before the front() calls, which have no valid result on an empty
  // table. Row counts must agree because both tables feed one system of size rank_.
  if (!(ubm_ && ttInvCovT_ && ttInvCov_ && !ttInvCovT_->empty() && ttInvCovT_->size() == ttInvCov_->size() &&
        (*ttInvCovT_).front().NumRows() == (*ttInvCov_).front().NumRows())) {
    RAVIX_THROW_AT(
        "assertion \"ubm && ttInvCovT && ttInvCov && (*ttInvCovT).front().NumRows() == (*ttInvCov).front().NumRows()\" "
        "failed");
  }
  numGaussians_ = ubm_->NumGauss();
  dim_ = ubm_->Dim();
  rank_ = ttInvCovT_->front().NumRows();
  if (numGaussians_ < static_cast<int32_t>(ttInvCovT_->size())) {
    RAVIX_THROW_AT("assertion \"mNumGaussians >= mTtInvCovT->size()\" failed");
  }
  means_.Resize(numGaussians_, dim_);
  // The model stores each mean multiplied by its inverse variance, so the division recovers the
  // plain mean: for mean 3 and variance 2, 1.5 / 0.5 = 3.
  for (int32_t g = 0; g < numGaussians_; ++g)
    for (int32_t d = 0; d < dim_; ++d) means_(g, d) = ubm_->means_invvars()(g, d) / ubm_->inv_vars()(g, d);
  // The tables may cover fewer Gaussians than the model, and the uncovered ones are taken to be
  // the first. With 5 Gaussians and 3 matrices this is 2: Gaussian 2 uses matrix 0, while
  // Gaussians 0 and 1 add nothing to the i-vector.
  numDiscarded_ = numGaussians_ - static_cast<int32_t>(ttInvCovT_->size());
}

UbmOnlineStatsAccumulator::~UbmOnlineStatsAccumulator() = default;

void UbmOnlineStatsAccumulator::countFrame(float weight, uint64_t frameIndex) {
  currentFrameIndex_ = frameIndex;
  ++frameCount_;
  totalWeight_ += weight;
}

void UbmOnlineStatsAccumulator::clearCounters() {
  totalWeight_ = 0;
  currentFrameIndex_ = 0;
  frameCount_ = 0;
  updateIndices_.clear();
}

void UbmOnlineStatsAccumulator::normalizeInPlace(kaldi::Vector<float>& out) {
  const float norm = out.Norm(2.0f);
  // An all-zero vector stays as it is, since scaling it would divide by zero; (3, 4) has norm 5
  // and becomes (0.6, 0.8).
  if (norm != 0) out.Scale(1.0f / norm);
}

bool UbmOnlineStatsAccumulator::isUpdateDue() const {
  if (!config_.updatesEnabled) return false;
  // After an update at frame 100 with an interval of 50, frame 149 is not due and frame 150 is.
  // Testing for at least the mark, not equality, matters because non-speech frames are not counted
  // and the exact index may be skipped.
  return currentFrameIndex_ >= lastUpdateFrameIndex_ + config_.updateIntervalFrames;
}

void UbmOnlineStatsAccumulator::updateIfDue() {
  if (!isUpdateDue()) return;
  auto ivector = std::make_shared<kaldi::Vector<float>>();
  // This must run before the lock below: computeIVector locks mutex_ itself, and a thread that
  // locks a boost::mutex twice blocks itself.
  computeIVector(*ivector, true);
  boost::mutex::scoped_lock lock(mutex_);
  lastUpdateFrameIndex_ = currentFrameIndex_;
  updateIndices_.push_back(currentFrameIndex_);
  // Keeps the history in frame order; an index equal to the last one is accepted.
  if (!history_.empty() && currentFrameIndex_ < history_.back().first) {
    throw std::runtime_error("Index is out of order, index in last buffer entry is " +
                             std::to_string(history_.back().first) + "; index being pushed is " +
                             std::to_string(currentFrameIndex_));
  }
  history_.push_back({currentFrameIndex_, ivector});
}

std::vector<uint64_t> UbmOnlineStatsAccumulator::updateIndices() const {
  boost::mutex::scoped_lock lock(mutex_);
  return updateIndices_;
}

// The container is copied under the lock, but the i-vectors in it are shared through their
// pointers.
UbmOnlineStatsAccumulator::History UbmOnlineStatsAccumulator::history() const {
  boost::mutex::scoped_lock lock(mutex_);
  return history_;
}

namespace {

// Both accumulators call this before countFrame, so a refused frame changes neither counters nor
// statistics.
void checkFrame(const kaldi::VectorBase<float>& posteriors, const kaldi::VectorBase<float>& feature, int32_t g,
                int32_t d) {
  if (posteriors.Dim() != g || feature.Dim() != d) {
    RAVIX_THROW_AT("Online UBM statistics of " + std::to_string(g) + " Gaussians and dimension " + std::to_string(d) +
                   " given " + std::to_string(posteriors.Dim()) + " posteriors and a feature of " +
                   std::to_string(feature.Dim()));
  }
}

}  // namespace

boost::shared_ptr<UbmOnlinePartialStatsAccumulator::Stats> UbmOnlinePartialStatsAccumulator::makeEmpty() const {
  return boost::make_shared<Stats>(kaldi::Matrix<float>(rank_, rank_), kaldi::Vector<float>(rank_), 0ULL);
}

// Adds the frame directly to the precision matrix and linear vector, using only the Gaussians with
// the highest posteriors. This costs matrix work on each frame but leaves only the solve to
// computeIVector.
void UbmOnlinePartialStatsAccumulator::accumulateFrame(const kaldi::VectorBase<float>& posteriors,
                                                       const kaldi::VectorBase<float>& feature, float weight,
                                                       uint64_t frameIndex) {
  checkFrame(posteriors, feature, numGaussians_, dim_);
  countFrame(weight, frameIndex);
  std::vector<int32_t> order(numGaussians_);
  std::iota(order.begin(), order.end(), 0);
  // Keeps the position inside the list: a setting of 20 with 8 Gaussians gives 8, and a negative
  // one gives 0, so the frame is counted but adds nothing.
  const int32_t top = std::max(0, std::min(config_.numTopPosteriors, numGaussians_));
  // Moves the largest posteriors to the front without sorting them, which is enough for a sum.
  std::nth_element(order.begin(), order.begin() + top, order.end(),
                   [&](int32_t a, int32_t b) { return posteriors(a) > posteriors(b); });
  boost::mutex::scoped_lock lock(mutex_);
  const auto previous = current();
  // The update goes into a copy because computeIVector may still be reading the previous
  // statistics after releasing the lock.
  auto next = boost::make_shared<Stats>(previous->first, previous->second, frameCount_);
  kaldi::Vector<float> centred(dim_);
  for (int32_t i = 0; i < top; ++i) {
    const int32_t g = order[i];
    const int32_t k = g - numDiscarded_;
    // A Gaussian without a matrix still uses up one of the top places, so fewer than top may
    // contribute.
    if (k < 0) continue;
    const float gamma = posteriors(g) * weight;
    centred.CopyFromVec(feature);
    centred.AddVec(-1.0f, means_.Row(g));
    next->first.AddMat(gamma, (*ttInvCovT_)[k]);
    next->second.AddMatVec(gamma, (*ttInvCov_)[k], kaldi::kNoTrans, centred, 1.0f);
  }
  replace(next);
}

void UbmOnlinePartialStatsAccumulator::computeIVector(kaldi::Vector<float>& out, bool normalize) const {
  // Only the pointer is fetched under the lock, so solving does not hold up accumulateFrame.
  boost::shared_ptr<const Stats> stats;
  {
    boost::mutex::scoped_lock lock(mutex_);
    stats = current();
  }
  out = solveIVector(stats->first, stats->second);
  if (normalize) normalizeInPlace(out);
}

boost::shared_ptr<UbmOnlineSufficientStatsAccumulator::Stats> UbmOnlineSufficientStatsAccumulator::makeEmpty() const {
  return boost::make_shared<Stats>(kaldi::Vector<float>(numGaussians_), kaldi::Matrix<float>(numGaussians_, dim_), 0ULL);
}

// Keeps weighted posterior counts and feature sums for all Gaussians, with no top selection. Means
// and projection tables come in only at computeIVector, which makes frames cheap and each i-vector
// dearer.
void UbmOnlineSufficientStatsAccumulator::accumulateFrame(const kaldi::VectorBase<float>& posteriors,
                                                          const kaldi::VectorBase<float>& feature, float weight,
                                                          uint64_t frameIndex) {
  checkFrame(posteriors, feature, numGaussians_, dim_);
  boost::mutex::scoped_lock lock(mutex_);
  // Has to precede the new Stats, whose last member is the frame count including this frame.
  countFrame(weight, frameIndex);
  const auto previous = current();
  auto next = boost::make_shared<Stats>(previous->first, previous->second, frameCount_);
  next->first.AddVec(weight, posteriors);
  // Adds an outer product: row c grows by weight * posteriors(c) * feature, so weight 1, posterior
  // 0.5 and a feature value of 4 add 2.
  next->second.AddVecVec(weight, posteriors, feature);
  replace(next);
}

void UbmOnlineSufficientStatsAccumulator::computeIVector(kaldi::Vector<float>& out, bool normalize) const {
  kaldi::Vector<float> counts;
  kaldi::Matrix<float> sums;
  {
    boost::mutex::scoped_lock lock(mutex_);
    const auto stats = current();
    counts = stats->first;
    sums = stats->second;
  }
  // Centres the sums after the fact: with count 2, sum 10 and mean 3, the centred sum is 10 - 2 *
  // 3 = 4. This works on the local copies, so the stored sums stay uncentred for later frames.
  for (int32_t c = 0; c < numGaussians_; ++c)
    if (counts(c) > 0) sums.Row(c).AddVec(-counts(c), means_.Row(c));
  kaldi::Matrix<float> precision(rank_, rank_);
  kaldi::Vector<float> linear(rank_);
  for (size_t k = 0; k < ttInvCovT_->size(); ++k) {
    const int32_t c = numDiscarded_ + static_cast<int32_t>(k);
    precision.AddMat(counts(c), (*ttInvCovT_)[k]);
    // The final 1.0f keeps what earlier Gaussians added; 0 would leave only the last one's share.
    linear.AddMatVec(1.0f, (*ttInvCov_)[k], kaldi::kNoTrans, sums.Row(c), 1.0f);
  }
  out = solveIVector(precision, linear);
  if (normalize) normalizeInPlace(out);
}

IVectorOnlineStatsAccumulator::IVectorOnlineStatsAccumulator(boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator)
    : accumulator_(std::move(accumulator)) {
  RAVIX_ASSERT(accumulator_);
}

// The processor calls this for non-speech frames too, so decisions_ also holds the decisions of
// frames that were never accumulated.
void IVectorOnlineStatsAccumulator::noteFrame(float decision, uint64_t frameIndex) {
  decisions_.push_back(decision);
  lastFrameIndex_ = frameIndex;
  ++framesSeen_;
}

boost::shared_ptr<IVectorOnlineStatsAccumulator> createIVectorOnlineStatsAccumulator(bool useSufficientStats,
                                                                                   const UbmIVectorStats& elements,
                                                                                   UbmOnlineConfig config) {
  const IVectorProjectionTables& tables = elements.tables();
  boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator;
  if (useSufficientStats) {
    accumulator =
        boost::make_shared<UbmOnlineSufficientStatsAccumulator>(elements.ubm(), tables.ttInvCovT, tables.ttInvCov, config);
  } else {
    accumulator =
        boost::make_shared<UbmOnlinePartialStatsAccumulator>(elements.ubm(), tables.ttInvCovT, tables.ttInvCov, config);
  }
  return boost::make_shared<IVectorOnlineStatsAccumulator>(accumulator);
}

FrameDecisionSource::~FrameDecisionSource() = default;

const char* const SpeakerIdOnlineStatsProcessor::NAME = "SpeakerIdAccumulator";

SpeakerIdOnlineStatsProcessor::SpeakerIdOnlineStatsProcessor(
    boost::shared_ptr<IVectorOnlineStatsAccumulator> onlineStats, boost::shared_ptr<FrameDecisionSource> decisionSource,
    std::shared_ptr<RecognitionContext> context)
    : Processor(NAME, std::move(context)),
      onlineStats_(std::move(onlineStats)),
      decisionSource_(std::move(decisionSource)) {
  RAVIX_ASSERT(onlineStats_ && decisionSource_);
}

void SpeakerIdOnlineStatsProcessor::process(boost::shared_ptr<FramePayload> payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const primitives::FeatureTypeT scored(primitives::FeatureKind::DEFAULT);
  const auto shelf = payload->hasScores(scored, 0) ? payload->scores(scored, 0) : nullptr;
  const float* dnnPosteriors = shelf ? shelf->posteriorsData() : nullptr;
  // Covers both a missing shelf and a shelf without data, and must come before shelf is
  // dereferenced below.
  RAVIX_ASSERT(dnnPosteriors);
  // The number of scores has to equal the number of Gaussians in the accumulator's model, or
  // checkFrame throws.
  kaldi::Vector<float> posteriors(shelf->numScores());
  std::copy(dnnPosteriors, dnnPosteriors + posteriors.Dim(), posteriors.Data());
  const unsigned decision = decisionSource_->classify(payload);
  const auto features = payload->channelFeature(primitives::FeatureTypeT(primitives::FeatureKind::SPEAKER_ID), 0);
  const uint64_t frameIndex = static_cast<uint64_t>(payload->frameIndex());
  onlineStats_->noteFrame(static_cast<float>(decision), frameIndex);
  // Only decision 1 counts as speech, so the weight passed on below is 1 for each accumulated
  // frame.
  if (features && features->Dim() > 0 && decision == 1 && posteriors.Dim() > 0) {
    onlineStats_->noteSpeechFrame();
    UbmOnlineStatsAccumulator& accumulator = *onlineStats_->accumulator();
    accumulator.accumulateFrame(posteriors, *features, static_cast<float>(decision), frameIndex);
    if (accumulator.isUpdateDue()) accumulator.updateIfDue();
  }
  // Frames that were not accumulated are passed on as well.
  publishToAll(payload);
}

}  // namespace ravix
