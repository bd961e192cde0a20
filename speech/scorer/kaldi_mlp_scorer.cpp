/*
 * Scores batches of frames with a neural network and turns its posteriors into scaled likelihoods.
 * The evaluator normalises a copy of the input, propagates it, and in a separate step divides out
 * the pdf priors in the log domain. The builders read the network, the pdf counts and the
 * normalisation statistics, check that they fit together, and connect the evaluator to a batch
 * scorer and a sliding feature window.
 */
#include "ravix/scorer/kaldi_mlp_scorer.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/feat/feature-functions.h"
#include "kaldi/nnet-simd/quantized-components.h"
#include "kaldi/util/kaldi-io.h"
#include "ravix/scorer/batch_scorer.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// The log of a zero posterior is minus infinity; this floor keeps the score finite.
constexpr float kLogFloor = -99.0f;

template <class Object>
Object readToolkitObject(const std::string& path) {
  bool binary = false;
  // Opening the file sets the flag from the file's header, so Read handles both text and binary
  // objects.
  kaldi::Input input(path, &binary);
  Object object;
  object.Read(input.Stream(), binary);
  return object;
}

// The statistics' D feature columns S times side by side, then the count.
kaldi::Matrix<double> tiledStats(const kaldi::Matrix<double>& stats, int32_t spliceContext) {
  // The last column is the count, not a feature. A row {1, 2, 10} with a context of 3 becomes {1,
  // 2, 1, 2, 1, 2, 10}, which fits an input of three spliced frames.
  const int32_t dim = stats.NumCols() - 1;
  kaldi::Matrix<double> tiled(stats.NumRows(), dim * spliceContext + 1);
  for (int32_t r = 0; r < stats.NumRows(); ++r) {
    for (int32_t s = 0; s < spliceContext; ++s)
      for (int32_t d = 0; d < dim; ++d) tiled(r, s * dim + d) = stats(r, d);
    tiled(r, dim * spliceContext) = stats(r, dim);
  }
  return tiled;
}

}  // namespace

KaldiMlpDnnEvaluator::KaldiMlpDnnEvaluator(std::shared_ptr<const kaldi::Nnet> network, float acousticScale,
                                           kaldi::Vector<float> negLogPriors, kaldi::Matrix<double> meanVarStats,
                                           boost::shared_ptr<VectorDump> featureDump,
                                           boost::shared_ptr<VectorDump> outputDump)
    : network_(std::move(network)),
      acousticScale_(acousticScale),
      negLogPriors_(std::move(negLogPriors)),
      meanVarStats_(std::move(meanVarStats)),
      featureDump_(std::move(featureDump)),
      outputDump_(std::move(outputDump)) {
  RAVIX_ASSERT(network_);
  outputDims_.push_back(network_->OutputDim());
}

// Fills results with the raw network output; priors and scale are left to postProcess. One channel
// is accepted, and results must already have one row per input frame.
void KaldiMlpDnnEvaluator::evaluate(const FeatureMatrices& inFeat, kaldi::Matrix<float>& results) {
  if (inFeat.size() != 1) RAVIX_THROW_AT("There is no plan to support multichannel audio for Kaldi MLP");
  if (inFeat[0]->NumRows() != results.NumRows())
    RAVIX_THROW_AT("assertion \"inFeat[0]->NumRows() == results.NumRows()\" failed");
  const kaldi::Matrix<float>& in = *inFeat[0];
  // The buffer is kept between calls and resized only when the shape changes. Its contents may
  // stay undefined because the copy below overwrites them all.
  if (input_.NumRows() != in.NumRows() || input_.NumCols() != in.NumCols())
    input_.Resize(in.NumRows(), in.NumCols(), kaldi::kUndefined);
  input_.CopyFromMat(in);
  // Works in place, which is why the caller's matrix was copied first. The flag asks for variance
  // normalisation as well as mean subtraction.
  kaldi::ApplyCmvn(meanVarStats_, true, &input_);
  if (featureDump_) featureDump_->append("feature", input_);
  network_->Propagate(input_, &output_);
  results.CopyFromMat(output_);
  // Dumped before postProcess, so the dump shows posteriors and not scaled log values.
  if (outputDump_) outputDump_->append("output", results);
}

// Rewrites each posterior in place as scale * (log posterior - log prior). A posterior of 0.5 with
// a prior of 0.25 gives -0.693 + 1.386 = 0.693, and a scale of 0.1 makes that 0.0693.
void KaldiMlpDnnEvaluator::postProcess(kaldi::Matrix<float>& result) {
  if (result.NumCols() != negLogPriors_.Dim())
    RAVIX_THROW_AT("assertion \"result.NumCols() == negLogPriors.Dim()\" failed");
  for (kaldi::MatrixIndexT r = 0; r < result.NumRows(); ++r) {
    float* row = result.RowData(r);
    for (kaldi::MatrixIndexT c = 0; c < result.NumCols(); ++c) {
      // Zero is allowed and meets the floor below; a negative value means the network output is
      // not a probability, and KALDI_ERR throws.
      if (row[c] < 0.0f) KALDI_ERR << "Trying to take log of a negative number.";
      row[c] = acousticScale_ * (std::max(std::log(row[c]), kLogFloor) + negLogPriors_(c));
    }
  }
}

// Turns pdf counts into -log(count / sum). Counts {3, 1, 0} give 0.288, 1.386 and infinity, and
// the infinity is then replaced by 1.386.
kaldi::Vector<float> negatedLogPriors(const kaldi::Vector<float>& counts) {
  double sum = 0;
  for (kaldi::MatrixIndexT i = 0; i < counts.Dim(); ++i) sum += counts(i);
  // Checked before dividing; a zero total leaves no distribution to take logs of.
  if (sum == 0) RAVIX_THROW_AT("assertion \"sum != 0\" failed");
  kaldi::Vector<float> priors(counts.Dim());
  float largestFinite = -std::numeric_limits<float>::infinity();
  for (kaldi::MatrixIndexT i = 0; i < counts.Dim(); ++i) {
    priors(i) = static_cast<float>(-std::log(counts(i) / sum));
    if (std::isfinite(priors(i))) largestFinite = std::max(largestFinite, priors(i));
  }
  // A second pass is needed because the largest finite value is known only once each count has
  // been seen. Without it, a pdf with a zero count would get an infinite score.
  for (kaldi::MatrixIndexT i = 0; i < counts.Dim(); ++i)
    if (std::isinf(priors(i)) && priors(i) > 0) priors(i) = largestFinite;
  return priors;
}

boost::shared_ptr<ScorerAbc> KaldiMlpFeatureScorerBuilder::build() {
  RAVIX_ASSERT(window_);
  // Registration comes ahead of Read, so the engine's component types are known when the model
  // file is read.
  kaldi::RegisterEngineComponents();
  auto network = std::make_shared<kaldi::Nnet>();
  network->Read(config_.modelFilePath);

  const std::string& priorsFilename = config_.priorsFilePath;
  if (priorsFilename == "") RAVIX_THROW_AT("assertion \"priorsFilename != \"\"\" failed");
  kaldi::Vector<float> priors = negatedLogPriors(readToolkitObject<kaldi::Vector<float>>(priorsFilename));

  const std::string& globalMeanVarNormFile = config_.meanVarStatsFilePath;
  if (globalMeanVarNormFile == "") RAVIX_THROW_AT("assertion \"globalMeanVarNormFile != \"\"\" failed");
  const auto stats = readToolkitObject<kaldi::Matrix<double>>(globalMeanVarNormFile);
  const int32_t inputDim = network->InputDim();
  const int32_t featureDim = stats.NumCols() - 1;
  // Whole frames per network input: 440 inputs over 40 features give 11. Statistics without a
  // feature column, or wider than the input, give 0 and are rejected below instead of causing a
  // division by zero.
  const int32_t totSpliceContext = featureDim > 0 ? inputDim / featureDim : 0;
  if (!(totSpliceContext > 0)) RAVIX_THROW_AT("assertion \"totSpliceContext > 0\" failed");

  const int outputDim = network->OutputDim();
  auto evaluator = boost::make_shared<KaldiMlpDnnEvaluator>(network, config_.acousticScale, std::move(priors),
                                                            tiledStats(stats, totSpliceContext), featureDump_,
                                                            outputDump_);
  BatchScorerSettings settings;
  settings.defaultSkipCount = static_cast<int>(config_.defaultSkipFrameCount);
  settings.fallbackSkipCount = static_cast<int>(config_.fallbackSkipFrameCount);
  return boost::make_shared<BatchScorer>(std::vector<int>{outputDim}, 0, evaluator,
                                         std::vector<boost::shared_ptr<BatchFeatureSource>>{window_}, settings);
}

boost::shared_ptr<FeatureScorerProcessorAbc> KaldiMlpFeatureScorerProcessorBuilder::build() {
  // The same window goes to the scorer and to the processor, so both work on the same frames.
  auto window = boost::make_shared<SlidingFirstAndSecondDiagOrderFeatureWindow>(static_cast<int>(config_.batchSize));
  auto scorer = KaldiMlpFeatureScorerBuilder(config_, window, featureDump_, outputDump_).build();
  return SlidingFeatureWindowScorerProcessorBuilder(window, scorer, context_, config_.upsamplingEnabled,
                                                    static_cast<uint32_t>(config_.fallbackBacklogThreshold))
      .build();
}

}  // namespace ravix
