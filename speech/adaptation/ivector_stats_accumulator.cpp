/*
 * Gathers the precision and linear terms from which an i-vector is solved, for GMM pdfs with decay
 * and for a UBM with plain weighted sums. Projection tables are computed once from the T matrix
 * and the inverse variances, then shared by the accumulators a factory creates. For the GMM,
 * alignments or lattice posteriors become per-frame pdf weights, which are summed per table block
 * and projected into the statistics. solveIVector turns such a pair of terms into the i-vector.
 * The accumulators do no locking themselves, so callers sharing one must serialize access.
 */
#include "ravix/adaptation/ivector_stats_accumulator.h"

#include <cblas.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <unordered_map>

#include "kaldi/feat/feature-functions.h"
#include "kaldi/util/kaldi-io.h"
#include "kaldi/util/table-types.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/models/model_loading.h"
#include "ravix/util/located_error.h"

// LAPACK's LU factorisation and inversion, from OpenBLAS.
extern "C" {
// These follow the Fortran calling convention: arguments go by address, matrices are column-major,
// and info is 0 on success.
void sgetrf_(const int* m, const int* n, float* a, const int* lda, int* ipiv, int* info);
void sgetri_(const int* n, float* a, const int* lda, const int* ipiv, float* work, const int* lwork, int* info);
void sgetrs_(const char* trans, const int* n, const int* nrhs, const float* a, const int* lda, const int* ipiv,
             float* b, const int* ldb, int* info);
}

namespace ravix {

// Builds, for each component k that T covers, the rank x dim projection T_k' S^-1 and the rank x
// rank product T_k' S^-1 T_k. T stacks one block of dim rows per component.
IVectorProjectionTables buildProjectionTables(const kaldi::MatrixBase<float>& invVars,
                                              const kaldi::MatrixBase<float>& t) {
  const int32_t numComponents = invVars.NumRows();
  const int32_t dim = invVars.NumCols();
  // Also keeps the division below away from zero and guarantees at least one covered component.
  if (dim == 0 || t.NumRows() < dim) RAVIX_THROW_AT("Total-variability matrix has fewer rows than the feature dimension");
  const int32_t covered = t.NumRows() / dim;
  if (covered > numComponents) {
    RAVIX_THROW_AT("Total-variability matrix covers " + std::to_string(covered) + " components of a model with " +
                   std::to_string(numComponents));
  }
  const int32_t rank = t.NumCols();
  IVectorProjectionTables tables{boost::make_shared<std::vector<kaldi::Matrix<float>>>(covered),
                                 boost::make_shared<std::vector<kaldi::Matrix<float>>>(covered)};
  // T's blocks belong to the last components. With 5 components and 4 blocks, block 0 takes the
  // variances of component 1. accumulatePosteriors uses the same offset, so the two must change
  // together.
  const int32_t discarded = numComponents - covered;
  for (int32_t k = 0; k < covered; ++k) {
    // T_k' diag(S_c^-1): column d of T_k' scaled by the d-th inverse variance.
    const kaldi::SubMatrix<float> block(t, k * dim, dim, 0, rank);
    kaldi::Matrix<float>& projected = (*tables.ttInvCov)[k];
    projected.Resize(rank, dim);
    projected.CopyFromMat(block, kaldi::kTrans);
    kaldi::Vector<float> scale(dim);
    for (int32_t d = 0; d < dim; ++d) scale(d) = invVars(discarded + k, d);
    projected.MulColsVec(scale);
    kaldi::Matrix<float>& precision = (*tables.ttInvCovT)[k];
    precision.Resize(rank, rank);
    precision.AddMatMat(1.0f, projected, kaldi::kNoTrans, block, kaldi::kNoTrans, 0.0f);
  }
  return tables;
}

// Solves (I + P) w = linear by LU factorisation and returns w. The full inverse is computed just
// when the caller asks for it, since w alone needs no inverse.
kaldi::Vector<float> solveIVector(const kaldi::MatrixBase<float>& precision, const kaldi::VectorBase<float>& linear,
                                  kaldi::Matrix<float>* inverseOut) {
  const int32_t rank = linear.Dim();
  if (precision.NumRows() != rank || precision.NumCols() != rank) {
    RAVIX_THROW_AT("I-vector precision term of " + std::to_string(precision.NumRows()) + " x " +
                   std::to_string(precision.NumCols()) + " for a linear term of " + std::to_string(rank));
  }
  kaldi::Vector<float> ivector(rank);
  // Rank zero has the empty vector as its answer; returning here avoids calling LAPACK with a
  // leading dimension of 0, which it rejects.
  if (rank == 0) {
    if (inverseOut) inverseOut->Resize(0, 0);
    return ivector;
  }
  // Row-major data is the transpose to LAPACK, and the inverse of the
  // transpose is the transpose of the inverse: the rows come out right.
  std::vector<float> inverse(static_cast<size_t>(rank) * rank);
  for (int32_t r = 0; r < rank; ++r)
    for (int32_t c = 0; c < rank; ++c) inverse[static_cast<size_t>(r) * rank + c] = precision(r, c) + (r == c ? 1 : 0);
  std::vector<int> pivots(rank);
  int n = rank, info = 0;
  sgetrf_(&n, &n, inverse.data(), &n, pivots.data(), &info);
  // A positive info means an exactly zero pivot, and dividing by it in the solve would give no
  // usable result.
  if (info != 0) RAVIX_THROW_AT("I + P is singular: the i-vector statistics are damaged");
  if (!inverseOut) {
    // Only w: two triangular solves on the factors, no inverse. LAPACK
    // holds the transpose, hence the transposed solve.
    ivector.CopyFromVec(linear);
    const char transposed = 'T';
    const int one = 1;
    sgetrs_(&transposed, &n, &one, inverse.data(), &n, pivots.data(), ivector.Data(), &n, &info);
    if (info != 0) RAVIX_THROW_AT("I + P is singular: the i-vector statistics are damaged");
    return ivector;
  }
  // A work size of -1 makes sgetri_ report its preferred size in workQuery and leave the matrix
  // alone; the second call does the inversion.
  int workSize = -1;
  float workQuery = 0;
  sgetri_(&n, inverse.data(), &n, pivots.data(), &workQuery, &workSize, &info);
  // sgetri_ requires at least n elements of workspace, whatever the query reports.
  workSize = std::max(n, static_cast<int>(workQuery));
  std::vector<float> work(workSize);
  sgetri_(&n, inverse.data(), &n, pivots.data(), work.data(), &workSize, &info);
  if (info != 0) RAVIX_THROW_AT("I + P is singular: the i-vector statistics are damaged");
  if (inverseOut) {
    inverseOut->Resize(rank, rank, kaldi::kUndefined);
    // Copied row by row because a Kaldi matrix may pad its rows, while the LAPACK buffer is
    // packed.
    for (int32_t r = 0; r < rank; ++r) std::copy_n(&inverse[static_cast<size_t>(r) * rank], rank, inverseOut->RowData(r));
  }
  cblas_sgemv(CblasRowMajor, CblasNoTrans, rank, rank, 1.0f, inverse.data(), rank, linear.Data(), 1, 0.0f,
              ivector.Data(), 1);
  return ivector;
}

// out is assigned after the read has succeeded, so a failed read leaves the caller's pointer as it
// was.
void readTransitionModel(boost::shared_ptr<kaldi::TransitionModel>& out, const std::string& path) {
  auto model = boost::make_shared<kaldi::TransitionModel>();
  kaldi::ReadKaldiObject(path, model.get());
  out = model;
}

// Puts one frame in each row. No frames give a 0 x 0 matrix, so callers have to handle a column
// count of 0.
kaldi::Matrix<float> stackFeatures(const FeatureList& features) {
  if (features.empty()) return kaldi::Matrix<float>();
  const int32_t dim = features.front()->Dim();
  // The rows can start undefined because each is overwritten below, or the function throws.
  kaldi::Matrix<float> stacked(static_cast<int32_t>(features.size()), dim, kaldi::kUndefined);
  for (size_t t = 0; t < features.size(); ++t) {
    if (!features[t] || features[t]->Dim() != dim) RAVIX_THROW_AT("Feature frames of different dimensions");
    stacked.Row(static_cast<int32_t>(t)).CopyFromVec(*features[t]);
  }
  return stacked;
}

GmmIVectorDecayingStatsAccumulator::GmmIVectorDecayingStatsAccumulator(
    IVectorStats initial, boost::shared_ptr<kaldi::TransitionModel> transitionModel,
    boost::shared_ptr<kaldi::AmDiagGmm> acousticModel, IVectorProjectionTables tables, float uttDecay,
    float frameDecay, bool useLatticePosteriors)
    : IVectorStatsAccumulator<IVectorStats>(std::move(initial)),
      transitionModel_(std::move(transitionModel)),
      acousticModel_(std::move(acousticModel)),
      tables_(std::move(tables)),
      uttDecay_(uttDecay),
      frameDecay_(frameDecay),
      useLatticePosteriors_(useLatticePosteriors) {
  RAVIX_ASSERT(acousticModel_ && tables_.ttInvCov && tables_.ttInvCovT);
  // Fewer pdfs than table blocks would make the pdf offset in accumulatePosteriors negative.
  RAVIX_ASSERT(acousticModel_->NumPdfs() >= static_cast<int32_t>(tables_.ttInvCov->size()));
}

void GmmIVectorDecayingStatsAccumulator::accumulate(const FeatureList& features,
                                                    const LargeVocabResultPayloadPtr& payload) {
  RAVIX_ASSERT(payload);
  // In lattice mode the payload's posteriors are used as they come, with pdf indices as keys. The
  // transition model is needed, and checked, just on the alignment path.
  if (useLatticePosteriors_) {
    const boost::shared_ptr<kaldi::Posterior>& posteriors = payload->framePosteriors;
    RAVIX_ASSERT(posteriors);
    accumulatePosteriors(features, *posteriors);
    return;
  }
  RAVIX_ASSERT(transitionModel_);
  kaldi::Posterior bestPath;
  bestPath.reserve(payload->alignment.size());
  // Each aligned transition id becomes a one-entry list with weight 1, so the alignment must have
  // as many entries as there are frames.
  for (int32_t transitionId : payload->alignment) {
    bestPath.push_back({{transitionModel_->TransitionIdToPdf(transitionId), 1.0f}});
  }
  accumulatePosteriors(features, bestPath);
}

// Checks the input, ages the old statistics and adds the new frames, each centred on its pdf's
// mean. Posteriors weight the sums, while nFramesAcc grows by the decay weight of each counted
// frame, whatever its posterior mass.
void GmmIVectorDecayingStatsAccumulator::accumulatePosteriors(const FeatureList& features,
                                                              const kaldi::Posterior& posteriors) {
  if (posteriors.size() != features.size()) {
    RAVIX_THROW_AT("I-vector statistics need one posterior list per frame: " + std::to_string(posteriors.size()) +
                   " lists for " + std::to_string(features.size()) + " frames");
  }
  const kaldi::Matrix<float> frames = stackFeatures(features);
  const int32_t numPdfs = acousticModel_->NumPdfs();
  // Leading pdfs without a table block are skipped. With 10 pdfs and 8 blocks, pdfs 0 and 1 are
  // ignored and pdf 2 uses block 0.
  const int32_t discarded = numPdfs - static_cast<int32_t>(tables_.ttInvCov->size());
  if (!features.empty() && frames.NumCols() != acousticModel_->Dim()) {
    RAVIX_THROW_AT("Feature dimension " + std::to_string(frames.NumCols()) + " for a model of dimension " +
                   std::to_string(acousticModel_->Dim()));
  }
  // The last check before stats_ is touched: a throw up to here leaves the statistics whole, not
  // half decayed.
  for (const auto& frame : posteriors)
    for (const auto& entry : frame)
      if (entry.first < 0 || entry.first >= numPdfs) RAVIX_THROW_AT("Posterior of pdf " + std::to_string(entry.first));

  // Applied once per call, even for an utterance with no frames or with ignored pdfs alone.
  if (uttDecay_ != 1.0f) {
    stats_.first.Scale(uttDecay_);
    stats_.second.Scale(uttDecay_);
    stats_.nFramesAcc *= uttDecay_;
  }
  // Sums are kept per block so that the projections below run once per block instead of once per
  // frame and entry.
  struct Sums {
    float count = 0;
    kaldi::Vector<float> firstOrder;
  };
  std::unordered_map<int32_t, Sums> byBlock;
  float weight = 1.0f;
  float used = 0.0f;
  kaldi::Vector<float> centred(frames.NumCols());
  // Runs from the newest frame back, so older frames weigh less. With frameDecay_ 0.9 and three
  // counted frames the weights are 1, 0.9 and 0.81; used becomes 2.71 and weight ends at 0.729.
  for (size_t t = posteriors.size(); t-- > 0;) {
    bool any = false;
    for (const auto& entry : posteriors[t]) {
      if (entry.first < discarded) continue;
      any = true;
      const float gamma = entry.second * weight;
      Sums& sums = byBlock[entry.first - discarded];
      // A block seen for the first time has an empty vector; Resize gives it its length and sets
      // it to zero.
      if (sums.firstOrder.Dim() == 0) sums.firstOrder.Resize(frames.NumCols());
      const kaldi::DiagGmm& pdf = acousticModel_->GetPdf(entry.first);
      // mu = means_invvars / inv_vars of the pdf's first Gaussian.
      for (int32_t d = 0; d < frames.NumCols(); ++d) {
        centred(d) = frames(static_cast<int32_t>(t), d) - pdf.means_invvars()(0, d) / pdf.inv_vars()(0, d);
      }
      sums.count += gamma;
      sums.firstOrder.AddVec(gamma, centred);
    }
    // Decay advances per frame, after its entries share one weight. A frame with nothing but
    // ignored pdfs neither counts nor ages the others.
    if (any) {
      used += weight;
      weight *= frameDecay_;
    }
  }
  // weight now holds one decay factor per counted frame, so the old statistics age as if the
  // frames had arrived one by one. In the example above, with uttDecay_ 0.5, an old count of 100
  // becomes 50, then 36.45, and 39.16 once used is added.
  if (weight != 1.0f) {
    stats_.first.Scale(weight);
    stats_.second.Scale(weight);
    stats_.nFramesAcc *= weight;
  }
  stats_.nFramesAcc += used;
  for (const auto& block : byBlock) {
    stats_.first.AddMat(block.second.count, (*tables_.ttInvCovT)[block.first]);
    stats_.second.AddMatVec(1.0f, (*tables_.ttInvCov)[block.first], kaldi::kNoTrans, block.second.firstOrder, 1.0f);
  }
}

GmmIVectorDecayingStatsAccumulatorFactory::GmmIVectorDecayingStatsAccumulatorFactory(
    const boost::shared_ptr<const GmmIVectorExtractionConfig>& config, const kaldi::Matrix<float>& t)
    : config_(config) {
  RAVIX_ASSERT(config_);
  readTransitionModel(transitionModel_, config_->transitionFilePath);
  // The model file is read as a diagonal GMM below, so another scorer type is refused first.
  RAVIX_ASSERT(ScorerTypeConfig::parse(config_->gmmModelType).getType() == ScorerTypeConfig::KALDI_GMM);
  acousticModel_ = boost::make_shared<kaldi::AmDiagGmm>();
  kaldi::ReadKaldiObject(config_->modelFilePath, acousticModel_.get());
  const int32_t numPdfs = acousticModel_->NumPdfs();
  kaldi::Matrix<float> invVars(numPdfs, acousticModel_->Dim());
  // Takes the first Gaussian of each pdf, matching the mean that accumulatePosteriors subtracts.
  for (int32_t c = 0; c < numPdfs; ++c) invVars.Row(c).CopyFromVec(acousticModel_->GetPdf(c).inv_vars().Row(0));
  tables_ = buildProjectionTables(invVars, t);
  // Resize fills with zeros, so a new accumulator starts without evidence and its i-vector would
  // be zero.
  initialPrecision_.Resize(t.NumCols(), t.NumCols());
  initialLinear_.Resize(t.NumCols());
}

// Each accumulator gets its own statistics but shares the models and tables through their
// pointers, so creating one is cheap.
boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> GmmIVectorDecayingStatsAccumulatorFactory::create() const {
  return boost::make_shared<GmmIVectorDecayingStatsAccumulator>(
      IVectorStats(initialPrecision_, initialLinear_, 0.0f), transitionModel_, acousticModel_, tables_,
      config_->utteranceDecayWeight, config_->frameDecayWeight, config_->useLatticeBasedStatsAcc);
}

namespace {

kaldi::Matrix<float> readTMatrix(const std::string& archivePath) {
  kaldi::RandomAccessFloatMatrixReader reader("ark:" + archivePath);
  // Value refers to storage inside the reader, so the matrix is copied out before the reader is
  // destroyed.
  return reader.Value("T_matrix");
}

boost::shared_ptr<kaldi::DiagGmm> readUbm(const std::string& path) {
  auto ubm = boost::make_shared<kaldi::DiagGmm>();
  kaldi::ReadKaldiObject(path, ubm.get());
  return ubm;
}

}  // namespace

UbmIVectorStats::UbmIVectorStats(const std::string& ubmPath, const std::string& tArchivePath,
                                 DeltaOptions deltaOptions)
    : UbmIVectorStats(readUbm(ubmPath), readTMatrix(tArchivePath), deltaOptions) {}

UbmIVectorStats::UbmIVectorStats(boost::shared_ptr<kaldi::DiagGmm> ubm, const kaldi::Matrix<float>& t,
                                 DeltaOptions deltaOptions)
    : ubm_(std::move(ubm)), deltaOptions_(deltaOptions) {
  RAVIX_ASSERT(ubm_);
  tables_ = buildProjectionTables(ubm_->inv_vars(), t);
}

// The base class is initialised first, so elements is still valid while its UBM sizes are read; it
// is moved into elements_ after that.
UbmIVectorStatsAccumulator::UbmIVectorStatsAccumulator(boost::shared_ptr<const UbmIVectorStats> elements)
    : IVectorStatsAccumulator<UbmUtteranceStats>(UbmUtteranceStats(
          kaldi::Vector<float>(elements->ubm()->NumGauss()),
          kaldi::Matrix<float>(elements->ubm()->NumGauss(), elements->ubm()->Dim()), 0.0f)),
      elements_(std::move(elements)) {}

// The general interface carries no UBM posteriors, so this entry refuses instead of leaving the
// statistics silently empty.
void UbmIVectorStatsAccumulator::accumulate(const FeatureList&, const LargeVocabResultPayloadPtr&) {
  RAVIX_THROW_AT("UBM i-vector statistics need the frames' UBM posteriors: use accumulateWithPosteriors");
}

// Adds weighted counts per Gaussian and weighted posterior-times-feature sums. The features are
// not centred on the means here, and nothing decays.
void UbmIVectorStatsAccumulator::accumulateWithPosteriors(const kaldi::MatrixBase<float>& posteriors,
                                                          const FeatureList& features,
                                                          const kaldi::VectorBase<float>& frameWeights,
                                                          const LargeVocabResultPayloadPtr&) {
  const kaldi::DiagGmm& ubm = *elements_->ubm();
  if (posteriors.NumCols() != ubm.NumGauss()) RAVIX_THROW_AT("Dimension mismatch between UBM and posteriors");
  const kaldi::Matrix<float> frames = stackFeatures(features);
  if (posteriors.NumRows() != frames.NumRows() || frameWeights.Dim() != frames.NumRows()) {
    RAVIX_THROW_AT("UBM statistics need one posterior row and one weight per frame");
  }
  // Without frames the stacked matrix has zero columns, which would fail the dimension check
  // below.
  if (frames.NumRows() == 0) return;
  const DeltaOptions& options = elements_->deltaOptions();
  // Deltas of order n widen a frame n + 1 times: 13 features with order 2 need a UBM of 39
  // dimensions.
  if (frames.NumCols() * (options.order + 1) != ubm.Dim()) {
    RAVIX_THROW_AT("Delta features of " + std::to_string(frames.NumCols() * (options.order + 1)) +
                   " dimensions for a UBM of " + std::to_string(ubm.Dim()));
  }
  kaldi::DeltaFeaturesOptions deltaOptions;
  deltaOptions.order = options.order;
  deltaOptions.window = options.window;
  kaldi::Matrix<float> deltas;
  // Deltas are taken over all frames before weighting, since a frame of weight zero still shapes
  // its neighbours' deltas.
  kaldi::ComputeDeltas(deltaOptions, frames, &deltas);
  for (int32_t t = 0; t < frames.NumRows(); ++t) {
    const float w = frameWeights(t);
    if (w == 0) continue;
    stats_.first.AddVec(w, posteriors.Row(t));
    stats_.second.AddVecVec(w, posteriors.Row(t), deltas.Row(t));
  }
}

}  // namespace ravix
