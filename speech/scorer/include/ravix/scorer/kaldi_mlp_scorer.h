// The toolkit MLP kind ("kaldi-mlp"): an nnet1 feed-forward network (the
// toolkit's layers and the engine's quantised and SIMD ones) run as a
// network evaluator of the batch scorer over a sliding window. Its input
// is normalised with global mean and variance statistics; its posteriors
// become acoustic scale x (max(ln posterior, -99) - ln prior).
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/nnet/nnet-nnet.h"
#include "ravix/config/scorer_config_records.h"
#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/scorer/gmm_scorer_builders.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API KaldiMlpDnnEvaluator : public DnnEvaluatorAbc {
 public:
  // `meanVarStats`: two rows (sums, sums of squares) of the network's input
  // width plus the count column. `negLogPriors`: -ln prior per output.
  KaldiMlpDnnEvaluator(std::shared_ptr<const kaldi::Nnet> network, float acousticScale,
                       kaldi::Vector<float> negLogPriors, kaldi::Matrix<double> meanVarStats,
                       boost::shared_ptr<VectorDump> featureDump, boost::shared_ptr<VectorDump> outputDump);

  using DnnEvaluatorAbc::evaluate;
  using DnnEvaluatorAbc::postProcess;
  const std::vector<int32_t>& outputDims() override { return outputDims_; }
  void evaluate(const FeatureMatrices& inFeat, kaldi::Matrix<float>& results) override;
  void postProcess(kaldi::Matrix<float>& result) override;

 private:
  std::shared_ptr<const kaldi::Nnet> network_;
  float acousticScale_;
  kaldi::Vector<float> negLogPriors_;
  kaldi::Matrix<double> meanVarStats_;
  boost::shared_ptr<VectorDump> featureDump_;
  boost::shared_ptr<VectorDump> outputDump_;
  std::vector<int32_t> outputDims_;
  kaldi::Matrix<float> input_;
  kaldi::Matrix<float> output_;
};

// -ln(count / total) per class of a counts vector; a zero count gets the
// largest finite value. "assertion \"sum != 0\" failed" for all-zero counts.
RAVIX_API kaldi::Vector<float> negatedLogPriors(const kaldi::Vector<float>& counts);

class RAVIX_API KaldiMlpFeatureScorerBuilder : public ScorerBuilder {
 public:
  KaldiMlpFeatureScorerBuilder(KaldiMlpScorerConfig config,
                               boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window,
                               boost::shared_ptr<VectorDump> featureDump, boost::shared_ptr<VectorDump> outputDump)
      : config_(std::move(config)),
        window_(std::move(window)),
        featureDump_(std::move(featureDump)),
        outputDump_(std::move(outputDump)) {}
  // Reads the network, the priors and the normalisation statistics.
  boost::shared_ptr<ScorerAbc> build() override;

 private:
  KaldiMlpScorerConfig config_;
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window_;
  boost::shared_ptr<VectorDump> featureDump_;
  boost::shared_ptr<VectorDump> outputDump_;
};

// A window of "scorer.batch_size" frames; upsampling as configured.
class RAVIX_API KaldiMlpFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  KaldiMlpFeatureScorerProcessorBuilder(KaldiMlpScorerConfig config, std::shared_ptr<RecognitionContext> context,
                                        boost::shared_ptr<VectorDump> featureDump,
                                        boost::shared_ptr<VectorDump> outputDump)
      : config_(std::move(config)),
        context_(std::move(context)),
        featureDump_(std::move(featureDump)),
        outputDump_(std::move(outputDump)) {}
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  KaldiMlpScorerConfig config_;
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<VectorDump> featureDump_;
  boost::shared_ptr<VectorDump> outputDump_;
};

}  // namespace ravix
