// Keeps the i-vector input of a network scorer current within an
// utterance: every frame adds statistics of its adaptation features
// weighted by the frame's largest network posteriors, and every
// `updateInterval` frames a new i-vector is solved and written to the
// scorer's i-vector stream. Frames pass on unchanged (those the update
// cannot use with a warning).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/core/pipeline.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/scorer/feature_stream.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API IVectorUpdateProcessor
    : public Processor<boost::shared_ptr<FramePayload>, boost::shared_ptr<FramePayload>> {
 public:
  // `normalisation`, when set and not empty, is a mean and variance
  // normalisation statistics matrix applied to every new i-vector.
  IVectorUpdateProcessor(std::shared_ptr<RecognitionContext> context,
                         boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> stats,
                         boost::shared_ptr<FeatureStream> iVectorStream, int32_t updateInterval,
                         int32_t numTopPosteriors, boost::shared_ptr<const kaldi::Matrix<float>> normalisation);

  void process(boost::shared_ptr<FramePayload> payload) override;

  const GmmIVectorDecayingStatsAccumulator& stats() const { return *mStats; }
  const kaldi::Vector<float>& iVector() const { return mIVector; }
  const kaldi::Matrix<float>& iVectorCovariance() const { return mIVectorCovariance; }

 private:
  void update(const FramePayload& payload);
  void solve();

  boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> mStats;
  boost::shared_ptr<FeatureStream> mIVectorStream;
  int32_t mUpdateInterval;
  int32_t mNumTopPosteriors;
  boost::shared_ptr<const kaldi::Matrix<float>> mNormalisation;
  kaldi::Matrix<float> mIVectorCovariance;
  kaldi::Vector<float> mIVector;
  int32_t mFrameCounter = 0;
};

struct AdaptationConfig;

// What the builder takes from the model set and the scorer processor
// factory. The model does not yet hand out its i-vector accumulator factory
// and normalisation transform: they come through `accumulatorFactory` (which
// fails for a model without online i-vector adaptation) and
// `normalisation`.
struct RAVIX_API IVectorUpdateInputs {
  boost::shared_ptr<const AdaptationConfig> adaptation;
  bool usesIVectorScorer = false;
  boost::shared_ptr<FeatureStream> iVectorStream;
  boost::shared_ptr<const IVectorStats> initialIVectorStats;
  // The network scorer's batch size for the context's channel arrangement.
  int32_t batchSize = 0;
  std::function<boost::shared_ptr<GmmIVectorDecayingStatsAccumulatorFactory>()> accumulatorFactory;
  boost::shared_ptr<const kaldi::Matrix<float>> normalisation;
};

// Whether the update processor exists: only for the adaptation frequency
// "batch+utt" with an i-vector scorer and initial statistics.
class RAVIX_API IVectorUpdateProcessorBuilder {
 public:
  IVectorUpdateProcessorBuilder(std::shared_ptr<RecognitionContext> context, IVectorUpdateInputs inputs);
  virtual ~IVectorUpdateProcessorBuilder() = default;
  // Empty when continuous updating is off.
  boost::shared_ptr<IVectorUpdateProcessor> build() const;

 private:
  std::shared_ptr<RecognitionContext> context_;
  IVectorUpdateInputs inputs_;
};

// Appends the builder's processor behind the pipeline's last processor
// (the scorer) when the builder makes one; returns it, or empty.
RAVIX_API boost::shared_ptr<IVectorUpdateProcessor> addIVectorUpdateProcessor(
    Pipeline& pipeline, const IVectorUpdateProcessorBuilder& builder);

}  // namespace ravix
