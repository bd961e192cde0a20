// The smallest complete scorer: one toolkit Gaussian mixture per pdf,
// scored lazily per frame for the pdfs a decoder asks for.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "kaldi/gmm/am-diag-gmm.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/score_shelf.h"
#include "ravix_export.h"

namespace ravix {

// What speaker adaptation reads from any Gaussian-mixture model.
class RAVIX_API AdaptationAcousticModelsInterface {
 public:
  // Posteriors of the pdf's Gaussians for frame x; out is resized to the
  // Gaussian count.
  virtual void componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out, int pdf) const = 0;
  virtual kaldi::Matrix<float> getMeansInvVars(int pdf) const = 0;
  virtual kaldi::Matrix<float> getInvVars(int pdf) const = 0;
  virtual int numComponents(int pdf) const = 0;
  virtual ~AdaptationAcousticModelsInterface();
};

class RAVIX_API KaldiAcousticModel : public AdaptationAcousticModelsInterface, public kaldi::AmDiagGmm {
 public:
  void componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out, int pdf) const override;
  kaldi::Matrix<float> getMeansInvVars(int pdf) const override;
  kaldi::Matrix<float> getInvVars(int pdf) const override;
  int numComponents(int pdf) const override;
};

// The lazy shelf: answers for the most recent frame only; a score is
// computed at the first request of the frame and cached under the frame's
// counter.
class RAVIX_API ScoreShelf : public ScoreShelfAbc {
 public:
  ScoreShelf(boost::shared_ptr<const kaldi::AmDiagGmm> model, float acousticScale);

  int numScores() override { return model_->NumPdfs(); }
  const float* data() override { return nullptr; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int pdf) override;

  // Takes the next frame: prepares x and x squared (sized at the first
  // frame of the shelf's life) and invalidates every cached score.
  void setFrame(const kaldi::VectorBase<float>& features);
  // Forgets every cached score; the counter keeps counting.
  void clearCache();
  const std::vector<float>& features() const { return features_; }
  int32_t frameCounter() const { return frameCounter_; }
  // How many scores were computed rather than taken from the cache.
  uint64_t computedCount() const { return computed_; }

 private:
  struct Entry {
    int32_t tag = 0;
    float score = 0.0f;
  };

  boost::shared_ptr<const kaldi::AmDiagGmm> model_;
  float acousticScale_;
  std::vector<Entry> cache_;
  int32_t frameCounter_ = 0;
  std::vector<float> features_;
  std::vector<float> squaredFeatures_;
  std::vector<float> loglikes_;
  uint64_t computed_ = 0;
};

class RAVIX_API KaldiDiagGmmFeatureScorerProcessor : public FeatureScorerProcessorAbc {
 public:
  KaldiDiagGmmFeatureScorerProcessor(std::shared_ptr<RecognitionContext> context,
                                     boost::shared_ptr<ScoreShelf> shelf);
  boost::shared_ptr<ScorerAbc> getScorer() override { return {}; }
  const boost::shared_ptr<ScoreShelf>& shelf() const { return shelf_; }

 protected:
  void process(PayloadPtr payload) override;
  void onSessionEnd() override { shelf_->clearCache(); }

 private:
  boost::shared_ptr<ScoreShelf> shelf_;
};

}  // namespace ravix
