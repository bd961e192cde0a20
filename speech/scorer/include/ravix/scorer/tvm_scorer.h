// Scorers over compiled (TVM) networks: each step feeds the sliding window
// of the latest frames to a runtime taken from the model's pool and
// publishes the scores (and keyword outputs) as one shelf. The recurrent
// form runs staggered LSTM decoders: their score blocks are rotated to the
// current decoder and each step clears one decoder's state row.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/scorer/scorer.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix/scorer/tvm_rt_env.h"
#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {

// The last W frames of F features in a preallocated ring, oldest first.
class RAVIX_API OneDimensionalSlidingFeatureWindow {
 public:
  OneDimensionalSlidingFeatureWindow(int32_t numFeaturesPerFrame, int32_t numFrames);
  void push(const float* features, int32_t numFeatures);
  bool full() const { return mRing.full(); }
  void clear() { mRing.clear(); }
  // Oldest value first; makes the ring contiguous in place.
  FeatureRowView view();
  int32_t numFeaturesPerFrame() const { return mNumFeaturesPerFrame; }

 private:
  boost::circular_buffer<float> mRing;
  int32_t mNumFeaturesPerFrame;
};

class RAVIX_API TvmScorer : public ScorerAbc {
 public:
  // Takes a runtime from the pool; "input_shape" must hold
  // "initialize_frame_count" x "num_features_input" values.
  TvmScorer(const TvmScorerConfig& config, boost::shared_ptr<OneDimensionalSlidingFeatureWindow> window,
            boost::shared_ptr<TvmRtPoolBase> pool, boost::shared_ptr<VectorDump> inputDump,
            boost::shared_ptr<VectorDump> outputDump);
  // The runtime is destroyed, never put back; with a pool minimum of 2 or
  // more the pool first starts a replacement.
  ~TvmScorer() override;

  int numScores() override { return static_cast<int>(mConfig.numDnnOutputs); }
  void computeScores() override;
  bool done() override { return false; }
  void reset() override;
  // "Upsampling not handled by the TVM scorer, see tvm_feature_scorer_processor."
  void setUpsamplingMode(int mode) override;
  FeatureRowView getCurrentFeatures() override { return mWindow->view(); }
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override { return mShelf; }

  TvmRtEnv& env() { return *mEnv; }
  const std::vector<float>& scores() const { return mScores; }

 protected:
  void publishShallowShelf();
  static void dumpFloats(VectorDump& dump, const std::string& name, const float* values, size_t count);

  boost::shared_ptr<OneDimensionalSlidingFeatureWindow> mWindow;
  int32_t mInputSize;
  boost::shared_ptr<TvmRtPoolBase> mPool;
  TvmScorerConfig mConfig;
  std::unique_ptr<TvmRtEnv> mEnv;
  int32_t mNumScores;
  int32_t mNumKeywordScores;
  std::vector<float> mScores;
  boost::shared_ptr<ScoreShelfAbc> mShelf;
  boost::shared_ptr<VectorDump> mInputDump;
  boost::shared_ptr<VectorDump> mOutputDump;
};

class RAVIX_API TvmCrnnScorer : public TvmScorer, public CrnnScorerInterface {
 public:
  using TvmScorer::TvmScorer;
  void computeScores() override;
  void reset() override;
  // The shelf over the score buffer as one row per decoder.
  void publishMatrixShelf();
  // Every LSTM state input holds zeros in the current decoder's row.
  virtual bool isLstmStateReset();
  // Each state output goes back to its input with the current decoder's
  // row cleared.
  virtual void propagateLstmState();
};

}  // namespace ravix
