/*
 * Scores frames against Gaussian mixtures with diagonal covariances, one pdf at a time and only on
 * request. The processor copies a frame's features into the shelf, attaches the shelf to the
 * payload and publishes it; later computeScore calls fill a cache tagged with the frame counter.
 * One shelf serves successive payloads, so its scores belong to the frame set last.
 */
#include "ravix/scorer/kaldi_gmm_scorer.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "ravix/primitives/frame_payload.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// The natural log of the float machine epsilon: components further below
// the best one than this add nothing to a float sum.
constexpr double kMinLogDiff = -15.942385;

const kaldi::DiagGmm& pdfOf(const kaldi::AmDiagGmm& model, int pdf) { return model.GetPdf(pdf); }

}  // namespace

AdaptationAcousticModelsInterface::~AdaptationAcousticModelsInterface() = default;

void KaldiAcousticModel::componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out,
                                             int pdf) const {
  pdfOf(*this, pdf).ComponentPosteriors(x, &out);
}

// Returns a copy, so changes made by the caller do not reach the model.
kaldi::Matrix<float> KaldiAcousticModel::getMeansInvVars(int pdf) const {
  return kaldi::Matrix<float>(pdfOf(*this, pdf).means_invvars());
}

kaldi::Matrix<float> KaldiAcousticModel::getInvVars(int pdf) const {
  return kaldi::Matrix<float>(pdfOf(*this, pdf).inv_vars());
}

int KaldiAcousticModel::numComponents(int pdf) const { return NumGaussInPdf(pdf); }

ScoreShelf::ScoreShelf(boost::shared_ptr<const kaldi::AmDiagGmm> model, float acousticScale)
    : model_(std::move(model)), acousticScale_(acousticScale), cache_(static_cast<size_t>(model_->NumPdfs())) {}

// The first frame fixes the dimension and later ones must match it. The squares are worked out
// once here because each Gaussian scored for the frame needs them.
void ScoreShelf::setFrame(const kaldi::VectorBase<float>& features) {
  const auto dim = static_cast<size_t>(features.Dim());
  if (features_.empty()) {
    features_.resize(dim);
    squaredFeatures_.resize(dim);
  }
  RAVIX_ASSERT(dim == features_.size());
  std::copy(features.Data(), features.Data() + dim, features_.begin());
  for (size_t d = 0; d < dim; ++d) squaredFeatures_[d] = features_[d] * features_[d];
  // Moving the counter makes the cached scores stale without touching the cache.
  ++frameCounter_;
}

void ScoreShelf::clearCache() { std::fill(cache_.begin(), cache_.end(), Entry()); }

float ScoreShelf::computeScore(int pdf) {
  Entry& entry = cache_.at(static_cast<size_t>(pdf));
  if (entry.tag == frameCounter_) return entry.score;
  const kaldi::DiagGmm& gmm = pdfOf(*model_, pdf);
  const int32_t components = gmm.NumGauss();
  const int32_t dim = gmm.Dim();
  RAVIX_ASSERT(static_cast<size_t>(dim) == features_.size());
  // Each component starts from its constant and gains linear - 0.5 * quadratic. For mean 3,
  // inverse variance 2 and feature 1 that is 6 - 0.5 * 2 = 5.
  loglikes_.assign(gmm.gconsts().Data(), gmm.gconsts().Data() + components);
  const kaldi::Matrix<float>& meansInvVars = gmm.means_invvars();
  const kaldi::Matrix<float>& invVars = gmm.inv_vars();
  for (int32_t c = 0; c < components; ++c) {
    const float* mean = meansInvVars.RowData(c);
    const float* inv = invVars.RowData(c);
    float linear = 0.0f;
    float quadratic = 0.0f;
    for (int32_t d = 0; d < dim; ++d) {
      linear += mean[d] * features_[static_cast<size_t>(d)];
      quadratic += inv[d] * squaredFeatures_[static_cast<size_t>(d)];
    }
    loglikes_[static_cast<size_t>(c)] += linear - 0.5f * quadratic;
  }
  const float best = components > 0 ? *std::max_element(loglikes_.begin(), loglikes_.end()) : -INFINITY;
  double sum = 0.0;
  for (float l : loglikes_) {
    // Exponentials are taken relative to the best component, so they stay at or below 1 and cannot
    // overflow. Two components at -10 give -10 + log 2, about -9.31; a third at -30 lies 20 below
    // and is left out.
    const double diff = static_cast<double>(l) - best;
    if (diff >= kMinLogDiff) sum += std::exp(diff);
  }
  const auto loglike = static_cast<float>(best + std::log(sum));
  // A pdf without components also ends up here, as its sum is 0 and the log is minus infinity.
  if (std::isnan(loglike) || std::isinf(loglike)) {
    std::cerr << "Invalid answer (overflow or invalid variances/features?)" << std::endl;
  }
  ++computed_;
  entry.tag = frameCounter_;
  // Stored with the acoustic scale applied, so a cache hit returns it as it is.
  entry.score = acousticScale_ * loglike;
  return entry.score;
}

KaldiDiagGmmFeatureScorerProcessor::KaldiDiagGmmFeatureScorerProcessor(std::shared_ptr<RecognitionContext> context,
                                                                       boost::shared_ptr<ScoreShelf> shelf)
    : FeatureScorerProcessorAbc("KaldiGmmFeatureScorer", std::move(context), false), shelf_(std::move(shelf)) {}

void KaldiDiagGmmFeatureScorerProcessor::process(PayloadPtr payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const auto features = payload->channelFeature(primitives::FeatureTypeT(), 0);
  RAVIX_ASSERT(features);
  // The frame must be loaded before the shelf is published, because consumers ask the shelf for
  // scores without passing features.
  shelf_->setFrame(*features);
  payload->addScoreShelf(shelf_, primitives::FeatureTypeT(), DECODING_SCORES, "");
  recordScoredFeatures(*payload, FeatureRowView{shelf_->features().size(), shelf_->features().data()}, 0);
  publish(payload);
}

}  // namespace ravix
