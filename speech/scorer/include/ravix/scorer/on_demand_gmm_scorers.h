// Gaussian-mixture scorers that compute only the pdfs a decoder asks for,
// but for every frame of the sliding window at once: a pdf first asked at
// window position j is scored for positions j..N-1 with one matrix product
// and cached; later frames find it in the cache. Caches are invalidated by
// moving the frame base and rotating row pointers, never by clearing.
//
// The shelves share the scorer's state, so a shelf kept by a payload stays
// valid after its scorer is gone (it answers for the scorer's last frames).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "ravix/scorer/flat_gmm_models.h"
#include "ravix/scorer/scorer.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix_export.h"

namespace ravix {

// The caches of the float and fixed-point look-ahead scorers.
struct OnDemandBatchCache {
  OnDemandBatchCache(int32_t windowSize, int32_t numPdfs);
  void advance();
  void reset();
  float* scoreRow(int32_t j) { return scoreRows[static_cast<size_t>(j)]; }
  int32_t* tagRow(int32_t j) { return tagRows[static_cast<size_t>(j)]; }

  int32_t batchSize;
  int32_t numPdfs;
  int32_t frameBase = 0;
  TwoDimArray<float> scores;
  TwoDimArray<int32_t> tags;
  std::vector<float*> scoreRows;
  std::vector<int32_t*> tagRows;
  std::vector<float> batchOut;
  uint64_t batchesComputed = 0;
};

class RAVIX_API OnDemandDiagGmmFeatureBatchScorer : public LookAheadScorerAbc {
 public:
  class ScoreShelf;

  OnDemandDiagGmmFeatureBatchScorer(boost::shared_ptr<const FlatDiagGmmModel> model,
                                    boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window,
                                    float acousticScale, bool maxApprox);

  int numScores() override;
  void computeScores() override;
  bool done() override { return false; }
  void reset() override;
  void setUpsamplingMode(int) override {}
  FeatureRowView getCurrentFeatures() override { return getFeaturesAt(0); }
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override { return getScoreShelfAt(0); }
  int numLookAheadFrames() override;
  FeatureRowView getFeaturesAt(int position) override;
  boost::shared_ptr<ScoreShelfAbc> getScoreShelfAt(int position) override;
  // Matrix products made so far (one per pdf and batch).
  uint64_t batchesComputed() const;

  struct State;

 private:
  boost::shared_ptr<State> state_;
  std::vector<boost::shared_ptr<ScoreShelfAbc>> shelves_;
};

class RAVIX_API FixedPointOnDemandDiagGmmFeatureBatchScorer {
 public:
  virtual ~FixedPointOnDemandDiagGmmFeatureBatchScorer();
};

class RAVIX_API FixedPointOnDemandDiagGmmFeatureBatchScorerInternal : public FixedPointOnDemandDiagGmmFeatureBatchScorer,
                                                                      public LookAheadScorerAbc {
 public:
  class ScoreShelf;

  FixedPointOnDemandDiagGmmFeatureBatchScorerInternal(
      boost::shared_ptr<const RavixQuantizedAcousticModel> model,
      boost::shared_ptr<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow> window, float acousticScale,
      bool maxApprox);

  int numScores() override;
  void computeScores() override;
  bool done() override { return false; }
  void reset() override;
  void setUpsamplingMode(int) override {}
  FeatureRowView getCurrentFeatures() override { return getFeaturesAt(0); }
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override { return getScoreShelfAt(0); }
  int numLookAheadFrames() override;
  FeatureRowView getFeaturesAt(int position) override;
  boost::shared_ptr<ScoreShelfAbc> getScoreShelfAt(int position) override;
  uint64_t batchesComputed() const;

  struct State;

 private:
  boost::shared_ptr<State> state_;
  std::vector<boost::shared_ptr<ScoreShelfAbc>> shelves_;
};

class RAVIX_API HierarchicalOnDemandDiagGmmFeatureBatchScorer {
 public:
  virtual ~HierarchicalOnDemandDiagGmmFeatureBatchScorer();
};

class RAVIX_API HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal
    : public ScorerAbc,
      public HierarchicalOnDemandDiagGmmFeatureBatchScorer {
 public:
  class ScoreShelf;

  HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal(
      boost::shared_ptr<const HierarchicalDiagGmmModel> model,
      boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window, int32_t shortlistSize,
      float acousticScale, bool maxApprox);

  int numScores() override;
  void computeScores() override;
  bool done() override { return false; }
  void reset() override;
  void setUpsamplingMode(int) override {}
  FeatureRowView getCurrentFeatures() override;
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override { return shelf_; }
  // Clusters selected per frame: min(clusters, shortlist).
  int32_t selectedPerFrame() const;
  // Whether cluster c is in the current frame's shortlist.
  bool clusterSelected(int32_t cluster) const;

  struct State;

 private:
  boost::shared_ptr<State> state_;
  boost::shared_ptr<ScoreShelfAbc> shelf_;
};

}  // namespace ravix
