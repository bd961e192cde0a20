// Speaker adaptation by fMLLR: every large-vocabulary result is passed on,
// then its frames add to the speaker's statistics (with forgetting), the
// speaker transform is re-estimated when enough new data came, blended
// with a global transform by a learned weight, and installed in the front
// end's affine transform so that later utterances are decoded on adapted
// features. The learned state is saved and restored as a blob.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/transform/transform-common.h"
#include "ravix/metrics/minimal_upl_metrics_processor.h"
#include "ravix/processing/processor.h"
#include "ravix/scorer/kaldi_gmm_scorer.h"
#include "ravix/serialization/model_object_serialization.h"
#include "ravix/signalprocessing/channel_norm_processor.h"
#include "ravix/signalprocessing/feature_norm.h"
#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {

// The adaptation configuration's fMLLR settings (keys of the object
// "RavixFmllrAdaptationConfig", or the engine's "adaptation." keys).
struct RAVIX_API FmllrAdaptationConfig {
  std::string affineTransformPath;  // fe.feat.affine_transform_filepath
  std::string transitionModelPath;  // search.trans_filepath
  std::string phoneSymbolsPath;     // search.phone_syms_filepath
  bool useFrameWeights = false;
  bool useIsForeground = false;
  bool useAlignments = false;
  // Least statistics counts per update type; < 0 disables the type.
  float minOffsetTransFrames = -1.0f;
  float minDiagTransFrames = -1.0f;
  float minFullTransFrames = -1.0f;
  int32_t numInnerIterations = 10;
  float accStatDecayMinFrames = 0.0f;
  double accStatDecayParam = 0.0;  // per frame; <= 0: no forgetting
  // Growth since the last improving update; the percentage is given in
  // hundredths (50 is half). < 0 disables the test.
  int32_t minPctAsIntNewFramesForTransUpdate = -1;
  float minNumNewFramesForTransUpdate = -1.0f;
  std::string globalCmllrWithVtlnTransformFile;
  std::string globalCmllrNoVtlnTransformFile;
  float interpWeightUpdateRate = 0.0f;  // in [0, 1]
  float interpWeightUttMinFrames = 0.0f;
};

// The estimation settings, as the manager uses them.
struct RAVIX_API CmllrParams {
  float minFullTransFrames = -1.0f;
  float minBasisTransFrames = -1.0f;
  float minDiagTransFrames = -1.0f;
  float minOffsetTransFrames = -1.0f;
  int32_t numInnerIterations = 10;
  double accStatDecayParam = 0.0;
  float accStatDecayMinFrames = 0.0f;
  float minPctNewFramesForTransUpdate = -1.0f;  // a fraction
  float minNumNewFramesForTransUpdate = -1.0f;
  float interpWeightUttMinFrames = 0.0f;
  float interpWeightUpdateRate = 0.0f;
  int32_t interpWeightSearchEvaluations = 13;
  boost::shared_ptr<kaldi::TransitionModel> transitionModel;
  boost::shared_ptr<AdaptationAcousticModelsInterface> acousticModel;
};

// The front end's processors by name, in chain order.
using FrontendChain = std::vector<std::pair<std::string, boost::shared_ptr<ProcessorBase>>>;

// out = A + s·(B − A), s = b / (a + b) when b >= 0, else 1 − a; an empty
// side gives the other. Shapes must agree and be square or affine, else
// std::invalid_argument.
RAVIX_API void interpolateTransforms(kaldi::Matrix<float>& out, const kaldi::Matrix<float>& a,
                                     const kaldi::Matrix<float>& b, float weightA, float weightB);

class RAVIX_API FmllrAdaptationManager
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr>,
      public Stateful {
 public:
  static const char* const NAME;  // "FmllrAdaptationManager"

  FmllrAdaptationManager(std::shared_ptr<RecognitionContext> context, const FmllrAdaptationConfig& config,
                         CmllrParams params, int32_t dimension, const kaldi::Matrix<float>& affine,
                         kaldi::Matrix<float> globalWithVtln,
                         kaldi::Matrix<float> globalNoVtln, boost::shared_ptr<AffineTransformProcessor<float>> frontEnd,
                         boost::shared_ptr<Id2phone> id2phone);

  void getState(std::vector<uint8_t>& blob) override;
  // A blob that does not parse throws and changes nothing; else the state
  // is replaced and its transform installed.
  void setState(const std::vector<uint8_t>& blob) override;

  // Copies for inspection.
  PerUttAdaptationData state() const;
  kaldi::Matrix<float> currentTransform() const;

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  std::vector<float> frameWeights(const LargeVocabResultPayload& payload) const;
  boost::shared_ptr<kaldi::AffineXformStats> utteranceStats(const LargeVocabResultPayload& payload,
                                                           const kaldi::Matrix<float>& transform) const;
  boost::shared_ptr<kaldi::AffineXformStats> longTermStats(const kaldi::AffineXformStats& previous,
                                                           const kaldi::AffineXformStats& utterance) const;
  float searchWeight(const kaldi::Matrix<float>& oldTransform, const kaldi::Matrix<float>& global,
                     const kaldi::AffineXformStats& utterance) const;
  kaldi::Matrix<float> unit() const;
  bool valid(const kaldi::Matrix<float>& m) const;
  void install();

  // Shared with the chain, so an installation never outlives it.
  boost::shared_ptr<AffineTransformProcessor<float>> affineTransformProcessor;
  CmllrParams params;
  PerUttAdaptationData state_;
  int32_t dimension;
  kaldi::Matrix<float> globalTransformWithVtln;
  kaldi::Matrix<float> globalTransformNoVtln;
  kaldi::Matrix<float> currentTransform_;
  boost::shared_ptr<Id2phone> id2phone;
  bool useFrameWeights;
  bool useIsForeground;
  bool useAlignments;
  mutable std::mutex stateMutex;
};

// Builds the manager from the configuration: the affine transform file
// gives D and the first transform; the global files, when named, D × (D + 1)
// transforms; the chain's "AffineTransform" processor receives the
// transforms.
RAVIX_API void createFmllrAdaptationManager(boost::shared_ptr<FmllrAdaptationManager>& out, const FrontendChain& chain,
                                            std::shared_ptr<RecognitionContext> context,
                                            const FmllrAdaptationConfig& config,
                                            boost::shared_ptr<AdaptationAcousticModelsInterface> acousticModel,
                                            boost::shared_ptr<Id2phone> id2phone);

}  // namespace ravix
