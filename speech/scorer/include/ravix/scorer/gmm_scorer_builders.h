// The builders of the Gaussian-mixture scorer kinds: each makes its
// feature window and its scorer and hands both to a generic processor
// builder (the toolkit kind makes its processor directly).
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "ravix/config/scorer_config_records.h"
#include "ravix/scorer/flat_gmm_models.h"
#include "ravix/scorer/kaldi_gmm_scorer.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ScorerBuilder {
 public:
  virtual ~ScorerBuilder();
  virtual boost::shared_ptr<ScorerAbc> build() = 0;
};

// The on-demand float scorer over the flat model and a window of the
// configured batch size.
class RAVIX_API RavixGmmFeatureScorerBuilder : public ScorerBuilder {
 public:
  RavixGmmFeatureScorerBuilder(RavixGmmScorerConfig config, boost::shared_ptr<const FlatDiagGmmModel> model,
                               boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window)
      : config_(std::move(config)), model_(std::move(model)), window_(std::move(window)) {}
  boost::shared_ptr<ScorerAbc> build() override;

 private:
  RavixGmmScorerConfig config_;
  boost::shared_ptr<const FlatDiagGmmModel> model_;
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window_;
};

class RAVIX_API QuantizedGmmFeatureScorerBuilder : public ScorerBuilder {
 public:
  QuantizedGmmFeatureScorerBuilder(QuantizedGmmScorerConfig config,
                                   boost::shared_ptr<const RavixQuantizedAcousticModel> model,
                                   boost::shared_ptr<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow> window)
      : config_(std::move(config)), model_(std::move(model)), window_(std::move(window)) {}
  boost::shared_ptr<ScorerAbc> build() override;

 private:
  QuantizedGmmScorerConfig config_;
  boost::shared_ptr<const RavixQuantizedAcousticModel> model_;
  boost::shared_ptr<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow> window_;
};

class RAVIX_API HierarchicalGmmFeatureScorerBuilder : public ScorerBuilder {
 public:
  HierarchicalGmmFeatureScorerBuilder(HierarchicalGmmScorerConfig config,
                                      boost::shared_ptr<const HierarchicalDiagGmmModel> model,
                                      boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window)
      : config_(std::move(config)), model_(std::move(model)), window_(std::move(window)) {}
  boost::shared_ptr<ScorerAbc> build() override;

 private:
  HierarchicalGmmScorerConfig config_;
  boost::shared_ptr<const HierarchicalDiagGmmModel> model_;
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window_;
};

// "kgmm": the lazy shelf over the toolkit model, in its own processor.
class RAVIX_API KaldiGmmFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  KaldiGmmFeatureScorerProcessorBuilder(KaldiGmmScorerConfig config, boost::shared_ptr<KaldiAcousticModel> model,
                                        std::shared_ptr<RecognitionContext> context)
      : config_(std::move(config)), model_(std::move(model)), context_(std::move(context)) {}
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  KaldiGmmScorerConfig config_;
  boost::shared_ptr<KaldiAcousticModel> model_;
  std::shared_ptr<RecognitionContext> context_;
};

// "gmm": a window of "scorer.batch_size" frames.
class RAVIX_API RavixGmmFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  RavixGmmFeatureScorerProcessorBuilder(RavixGmmScorerConfig config, boost::shared_ptr<const FlatDiagGmmModel> model,
                                        std::shared_ptr<RecognitionContext> context)
      : config_(std::move(config)), model_(std::move(model)), context_(std::move(context)) {}
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  RavixGmmScorerConfig config_;
  boost::shared_ptr<const FlatDiagGmmModel> model_;
  std::shared_ptr<RecognitionContext> context_;
};

// "qgmm": always a window of four frames, over a quantiser of the
// configured scale shared by window and scorer.
class RAVIX_API QuantizedGmmFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  static constexpr int kWindowFrames = 4;

  QuantizedGmmFeatureScorerProcessorBuilder(QuantizedGmmScorerConfig config,
                                            boost::shared_ptr<const RavixQuantizedAcousticModel> model,
                                            std::shared_ptr<RecognitionContext> context)
      : config_(std::move(config)), model_(std::move(model)), context_(std::move(context)) {}
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  QuantizedGmmScorerConfig config_;
  boost::shared_ptr<const RavixQuantizedAcousticModel> model_;
  std::shared_ptr<RecognitionContext> context_;
};

// "hgmm": loads its own model from the configured path, mapped when the
// kind ends in "-map".
class RAVIX_API HierarchicalGmmFeatureScorerProcessorBuilder : public FeatureScorerProcessorBuilder {
 public:
  HierarchicalGmmFeatureScorerProcessorBuilder(HierarchicalGmmScorerConfig config,
                                               std::shared_ptr<RecognitionContext> context)
      : config_(std::move(config)), context_(std::move(context)) {}
  boost::shared_ptr<FeatureScorerProcessorAbc> build() override;

 private:
  HierarchicalGmmScorerConfig config_;
  std::shared_ptr<RecognitionContext> context_;
};

}  // namespace ravix
