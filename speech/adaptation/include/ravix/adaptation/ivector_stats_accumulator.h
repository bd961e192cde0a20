// Utterance-level i-vector statistics: the projection tables shared by a
// model set, the i-vector solve, and the two accumulators (decaying over
// the recogniser's own pdfs, plain over a universal background model).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/gmm/am-diag-gmm.h"
#include "kaldi/gmm/diag-gmm.h"
#include "kaldi/hmm/posterior.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/adaptation/ivector_stats.h"
#include "ravix/metrics/minimal_upl_metrics_processor.h"
#include "ravix_export.h"

namespace ravix {

struct GmmIVectorExtractionConfig;

using FeatureList = std::vector<boost::shared_ptr<kaldi::Vector<float>>>;
using ProjectionTable = boost::shared_ptr<std::vector<kaldi::Matrix<float>>>;

// Per covered component k (in block order): ttInvCov[k] = T_k' S_c^-1 (R x D)
// and ttInvCovT[k] = T_k' S_c^-1 T_k (R x R), with T_k the k-th block of D
// rows of T and c = G - Q + k.
struct RAVIX_API IVectorProjectionTables {
  ProjectionTable ttInvCovT;
  ProjectionTable ttInvCov;
};

// From the G x D inverse variances and T (Q*D x R). Refuses a T with fewer
// than D rows, or covering more components than there are (Q > G).
RAVIX_API IVectorProjectionTables buildProjectionTables(const kaldi::MatrixBase<float>& invVars,
                                                        const kaldi::MatrixBase<float>& t);

// w = (I + P)^-1 b; P square and of b's dimension. `inverseOut`, when
// given, receives (I + P)^-1.
RAVIX_API kaldi::Vector<float> solveIVector(const kaldi::MatrixBase<float>& precision,
                                            const kaldi::VectorBase<float>& linear,
                                            kaldi::Matrix<float>* inverseOut = nullptr);

// A transition model read through Kaldi's input layer (binary or text).
RAVIX_API void readTransitionModel(boost::shared_ptr<kaldi::TransitionModel>& out, const std::string& path);

template <typename Stats>
class IVectorStatsAccumulator {
 public:
  using StatsType = Stats;
  explicit IVectorStatsAccumulator(Stats stats) : stats_(std::move(stats)) {}
  virtual ~IVectorStatsAccumulator() = default;
  // One utterance: `features` is the payload's per-frame feature list.
  virtual void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload) = 0;
  const Stats& stats() const { return stats_; }
  Stats& stats() { return stats_; }

 protected:
  Stats stats_;
};

class RAVIX_API GmmIVectorDecayingStatsAccumulator : public IVectorStatsAccumulator<IVectorStats> {
 public:
  GmmIVectorDecayingStatsAccumulator(IVectorStats initial, boost::shared_ptr<kaldi::TransitionModel> transitionModel,
                                     boost::shared_ptr<kaldi::AmDiagGmm> acousticModel, IVectorProjectionTables tables,
                                     float uttDecay, float frameDecay, bool useLatticePosteriors);

  // Posteriors from the payload's lattice (useLatticePosteriors) or its best
  // path; the newest frame weighs 1, each earlier used frame frameDecay less.
  void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload) override;
  // The same from given per-frame (pdf, weight) lists.
  void accumulatePosteriors(const FeatureList& features, const kaldi::Posterior& posteriors);

  const IVectorProjectionTables& tables() const { return tables_; }
  const boost::shared_ptr<kaldi::AmDiagGmm>& acousticModel() const { return acousticModel_; }
  float uttDecay() const { return uttDecay_; }
  float frameDecay() const { return frameDecay_; }

 private:
  boost::shared_ptr<kaldi::TransitionModel> transitionModel_;
  boost::shared_ptr<kaldi::AmDiagGmm> acousticModel_;
  IVectorProjectionTables tables_;
  float uttDecay_;
  float frameDecay_;
  bool useLatticePosteriors_;
};

// Everything the decaying accumulators of one model set share.
class RAVIX_API GmmIVectorDecayingStatsAccumulatorFactory {
 public:
  GmmIVectorDecayingStatsAccumulatorFactory(const boost::shared_ptr<const GmmIVectorExtractionConfig>& config,
                                            const kaldi::Matrix<float>& t);
  boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> create() const;
  const IVectorProjectionTables& tables() const { return tables_; }
  const boost::shared_ptr<kaldi::AmDiagGmm>& acousticModel() const { return acousticModel_; }

 private:
  IVectorProjectionTables tables_;
  boost::shared_ptr<kaldi::TransitionModel> transitionModel_;
  boost::shared_ptr<kaldi::AmDiagGmm> acousticModel_;
  kaldi::Matrix<float> initialPrecision_;
  kaldi::Vector<float> initialLinear_;
  boost::shared_ptr<const GmmIVectorExtractionConfig> config_;
};

// What the engine-wide cache keeps: the factory of one (GMM, T, transitions)
// file set.
class RAVIX_API GmmIVectorStatsElements {
 public:
  explicit GmmIVectorStatsElements(boost::shared_ptr<GmmIVectorDecayingStatsAccumulatorFactory> factory)
      : factory(std::move(factory)) {}
  boost::shared_ptr<GmmIVectorDecayingStatsAccumulatorFactory> factory;
};
using GmmIVectorDecayingStatsAccumulatorFactoryElements = GmmIVectorStatsElements;

// The cache's loader: T read as a plain Kaldi matrix file from the
// configuration's T-matrix path, the factory built over it.
class RAVIX_API GmmIVectorDecayingStatsAccumulatorFactoryElementsReader {
 public:
  explicit GmmIVectorDecayingStatsAccumulatorFactoryElementsReader(
      boost::shared_ptr<const GmmIVectorExtractionConfig> config);
  boost::shared_ptr<GmmIVectorStatsElements> operator()() const;

 private:
  boost::shared_ptr<const GmmIVectorExtractionConfig> mGmmIVectorExtractionConfig;
};

struct DeltaOptions {
  int32_t order = 2;
  int32_t window = 2;
};

// The UBM elements: the UBM, its projection tables and the delta features
// it expects.
class RAVIX_API UbmIVectorStats {
 public:
  // T is read from the Kaldi archive at `tArchivePath` under "T_matrix".
  UbmIVectorStats(const std::string& ubmPath, const std::string& tArchivePath, DeltaOptions deltaOptions);
  UbmIVectorStats(boost::shared_ptr<kaldi::DiagGmm> ubm, const kaldi::Matrix<float>& t, DeltaOptions deltaOptions);
  const boost::shared_ptr<kaldi::DiagGmm>& ubm() const { return ubm_; }
  const IVectorProjectionTables& tables() const { return tables_; }
  const DeltaOptions& deltaOptions() const { return deltaOptions_; }

 private:
  boost::shared_ptr<kaldi::DiagGmm> ubm_;
  IVectorProjectionTables tables_;
  DeltaOptions deltaOptions_;
};

using UbmUtteranceStats = IVectorStatsTmpl<kaldi::Vector<float>, kaldi::Matrix<float>, float>;

// Zeroth-order counts N (G) and first-order sums F (G x D_ubm) of the UBM's
// Gaussians over delta features; the count member stays 0.
class RAVIX_API UbmIVectorStatsAccumulator : public IVectorStatsAccumulator<UbmUtteranceStats> {
 public:
  explicit UbmIVectorStatsAccumulator(boost::shared_ptr<const UbmIVectorStats> elements);
  // There is no source of UBM posteriors here: the call is refused.
  void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload) override;
  // `posteriors` frames x G, one weight per frame; weight 0 skips a frame.
  void accumulateWithPosteriors(const kaldi::MatrixBase<float>& posteriors, const FeatureList& features,
                                const kaldi::VectorBase<float>& frameWeights, const LargeVocabResultPayloadPtr& payload);
  const boost::shared_ptr<const UbmIVectorStats>& elements() const { return elements_; }

 private:
  boost::shared_ptr<const UbmIVectorStats> elements_;
};

// Stacks a feature list into a frames x D matrix (all of one dimension).
RAVIX_API kaldi::Matrix<float> stackFeatures(const FeatureList& features);

}  // namespace ravix
