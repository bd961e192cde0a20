/*
 * Keeps an iVector up to date while frames pass through the pipeline. A frame with features and
 * posteriors decays the running statistics, adds the share of the pdfs with the highest posteriors
 * and moves a counter. When the counter reaches the update interval, the statistics are solved and
 * the result goes to the iVector stream. The builder decides from its inputs whether the processor
 * exists at all, and seeds the accumulator with decayed initial statistics.
 */
#include "ravix/scorer/ivector_update_processor.h"

#include <algorithm>
#include <numeric>

#include <boost/make_shared.hpp>

#include "kaldi/feat/feature-functions.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/score_shelf.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Both sums and the frame count take the same factor, so the count stays in proportion to the
// evidence behind the sums.
void scaleStats(IVectorStats& stats, float factor) {
  if (factor == 1.0f) return;
  stats.first.Scale(factor);
  stats.second.Scale(factor);
  stats.nFramesAcc *= factor;
}

void warnFrame(const std::string& what, int64_t frameIndex) {
  util::logMessage(util::LOG_WARN, "Unable to update iVector due to missing " + what + " for frame index " +
                                       std::to_string(frameIndex));
}

}  // namespace

IVectorUpdateProcessor::IVectorUpdateProcessor(std::shared_ptr<RecognitionContext> context,
                                               boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> stats,
                                               boost::shared_ptr<FeatureStream> iVectorStream, int32_t updateInterval,
                                               int32_t numTopPosteriors,
                                               boost::shared_ptr<const kaldi::Matrix<float>> normalisation)
    : Processor("IVectorUpdater", std::move(context)),
      mStats(std::move(stats)),
      mIVectorStream(std::move(iVectorStream)),
      mUpdateInterval(updateInterval),
      mNumTopPosteriors(numTopPosteriors),
      mNormalisation(std::move(normalisation)) {
  RAVIX_ASSERT(mStats && mIVectorStream);
  RAVIX_ASSERT(mUpdateInterval > 0);
  RAVIX_ASSERT(mNumTopPosteriors >= 0);
}

// The update runs before the payload moves on, so an iVector solved at this frame is already in
// the stream when the next processor sees the frame.
void IVectorUpdateProcessor::process(boost::shared_ptr<FramePayload> payload) {
  // Frames missing what the update needs pass on unchanged; an engine
  // assertion (several channels, an empty shelf) publishes nothing.
  update(*payload);
  publish(std::move(payload));
}

void IVectorUpdateProcessor::update(const FramePayload& payload) {
  RAVIX_ASSERT(payload.getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const auto features = payload.channelFeature(primitives::FeatureTypeT(primitives::FeatureKind::ADAPTATION), 0);
  // The three early returns sit ahead of the decay, so a frame that lacks its inputs neither
  // weakens the statistics nor counts towards the update interval.
  if (!features) return warnFrame("adaptation features", payload.frameIndex());
  const primitives::FeatureTypeT scoredType;
  if (!payload.hasScores(scoredType, DECODING_SCORES)) return warnFrame("scores", payload.frameIndex());
  const auto shelf = payload.scores(scoredType, DECODING_SCORES);
  const float* posteriors = shelf ? shelf->posteriorsData() : nullptr;
  if (!posteriors) return warnFrame("DNN posteriors", payload.frameIndex());
  const std::vector<float> scores(posteriors, posteriors + shelf->numScores());
  RAVIX_ASSERT(scores.size() != 0);

  std::vector<int32_t> top(scores.size());
  std::iota(top.begin(), top.end(), 0);
  // Clamped to the number of pdfs, because nth_element needs a position inside the range or at its
  // end. With a limit of 0 no pdf is added, yet the frame still decays the statistics and is
  // counted.
  const auto keep = std::min(top.size(), static_cast<size_t>(mNumTopPosteriors));
  // A partial selection is enough, since the order among the best does not matter. With scores
  // {0.1, 0.6, 0.3} and two to keep, the front holds indices 1 and 2 in some order.
  std::nth_element(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(keep), top.end(),
                   [&scores](int32_t a, int32_t b) { return scores[a] > scores[b]; });
  top.resize(keep);

  IVectorStats& stats = mStats->stats();
  // The decay comes before the new frame is added, so that frame enters at full weight. With a
  // decay of 0.9, a count of 10 becomes 9 here and 10 at the end of the update.
  scaleStats(stats, mStats->frameDecay());
  const auto& tables = mStats->tables();
  // The tables cover just the last pdfs of the model. With 100 pdfs and 90 table entries the
  // offset is 10: pdf 12 uses entry 2, and pdfs below 10 are skipped.
  const int32_t offset = mStats->acousticModel()->NumPdfs() - static_cast<int32_t>(tables.ttInvCovT->size());
  for (const int32_t k : top) {
    if (k < offset || k >= mStats->acousticModel()->NumPdfs()) continue;
    const float p = scores[static_cast<size_t>(k)];
    // The frame centred on the mean of the pdf's first Gaussian.
    const kaldi::DiagGmm& pdf = mStats->acousticModel()->GetPdf(k);
    kaldi::Vector<float> centred(*features);
    // The model stores each mean multiplied by its inverse variance, so the division recovers the
    // mean: 6 over an inverse variance of 2 gives 3.
    for (int32_t d = 0; d < centred.Dim(); ++d) centred(d) -= pdf.means_invvars()(0, d) / pdf.inv_vars()(0, d);
    stats.first.AddMat(p, (*tables.ttInvCovT)[static_cast<size_t>(k - offset)]);
    // The last argument, 1.0, keeps what the vector already holds and adds to it; 0 would throw
    // away the earlier frames.
    stats.second.AddMatVec(p, (*tables.ttInvCov)[static_cast<size_t>(k - offset)], kaldi::kNoTrans, centred, 1.0f);
  }
  // Counts the frame as one whole, whatever the sum of the posteriors used and even if every
  // selected pdf lay below the offset.
  stats.nFramesAcc += 1.0f;
  if (++mFrameCounter >= mUpdateInterval) solve();
}

// Turns the statistics gathered so far into a new iVector. They are not cleared afterwards; their
// age is handled by the decay in update.
void IVectorUpdateProcessor::solve() {
  util::Stopwatch watch(true);
  const IVectorStats snapshot = mStats->stats();
  mIVector = solveIVector(snapshot.first, snapshot.second, &mIVectorCovariance);
  // A null or empty matrix means no normalisation. ApplyCmvn works on the rows of a matrix with
  // statistics in double, hence the one-row copy of the vector and the converted matrix.
  if (mNormalisation && mNormalisation->NumRows() != 0) {
    kaldi::Matrix<double> cmvn(*mNormalisation);
    kaldi::Matrix<float> row(1, mIVector.Dim());
    row.Row(0).CopyFromVec(mIVector);
    kaldi::ApplyCmvn(cmvn, true, &row);
    mIVector.CopyFromVec(row.Row(0));
  }
  mIVectorStream->setFeatures(std::vector<float>(mIVector.Data(), mIVector.Data() + mIVector.Dim()));
  // Restarts the interval, so with an interval of 10 the solve happens on the 10th, 20th and 30th
  // usable frame.
  mFrameCounter = 0;
  if (getContext()) getContext()->recordAdaptationIVectorInversionUsec(watch.elapsedUsec());
}

IVectorUpdateProcessorBuilder::IVectorUpdateProcessorBuilder(std::shared_ptr<RecognitionContext> context,
                                                             IVectorUpdateInputs inputs)
    : context_(std::move(context)), inputs_(std::move(inputs)) {}

boost::shared_ptr<IVectorUpdateProcessor> IVectorUpdateProcessorBuilder::build() const {
  // A null result means that updating is not configured. This test comes first, so the missing
  // scorer below is an error only for a configuration that asks for continuous updating.
  if (!inputs_.adaptation || inputs_.adaptation->frequency != "batch+utt") return nullptr;
  if (!inputs_.usesIVectorScorer) RAVIX_THROW_AT("Can't use continuous ivector updating without ivector scorer!");
  if (!inputs_.initialIVectorStats) {
    util::logMessage(util::LOG_WARN, "Missing initial ivector stats; can't use continuous ivector updating.");
    return nullptr;
  }
  RAVIX_ASSERT(inputs_.accumulatorFactory);
  const auto factory = inputs_.accumulatorFactory();
  RAVIX_ASSERT(factory);
  const auto accumulator = factory->create();
  accumulator->stats() = *inputs_.initialIVectorStats;
  // Weakens the seed once, before the first frame, so new speech can outweigh it sooner when the
  // factor is below 1.
  scaleStats(accumulator->stats(), accumulator->uttDecay());
  util::logMessage(util::LOG_DEBUG, "Continuous ivector updating enabled.");
  return boost::make_shared<IVectorUpdateProcessor>(context_, accumulator, inputs_.iVectorStream, inputs_.batchSize,
                                                    static_cast<int32_t>(inputs_.adaptation->numTopPosteriors),
                                                    inputs_.normalisation);
}

// Leaves the pipeline as it was when the builder yields nothing, and returns null so the caller
// can tell.
boost::shared_ptr<IVectorUpdateProcessor> addIVectorUpdateProcessor(Pipeline& pipeline,
                                                                    const IVectorUpdateProcessorBuilder& builder) {
  auto processor = builder.build();
  if (processor) pipeline.appendProcessor(processor);
  return processor;
}

}  // namespace ravix
