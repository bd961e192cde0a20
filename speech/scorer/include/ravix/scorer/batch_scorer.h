// Batch network scoring: a network evaluator runs over a batch of feature
// rows at once and the scorer serves its outputs frame by frame as shelves
// that point into the batch output (no copies). Under backlog the scorer
// may evaluate only every (skip + 1)-th row and copy each result onto the
// rows it skipped (score upsampling).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/metrics/metric_calculators.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/scorer/feature_matrices.h"
#include "ravix/scorer/scorer.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

class BatchFeatureSource;
class DnnEvaluatorAbc;

enum ScoreUpsamplingMode : int { UPSAMPLING_DISABLED = 1, UPSAMPLING_DEFAULT_SKIP = 2, UPSAMPLING_FALLBACK_SKIP = 3 };

// One frame's row of a network output; valid until the scorer runs its
// next batch.
class RAVIX_API ShallowScoreShelf : public ScoreShelfAbc {
 public:
  ShallowScoreShelf(const float* data, const float* rawData, int size, int mode)
      : data_(data), rawData_(rawData), mSize(size), mode_(mode) {}
  int numScores() override { return mSize; }
  float getScore(int index) override { return data_[index]; }
  const float* data() override { return data_; }
  std::vector<float> getScoresAtRow(int row) override;
  const float* posteriorsData() override { return rawData_; }
  int getUpsamplingMode() override { return mode_; }
  std::vector<float> getScoresColumn(int idx) override;
  int getRowSize() override { return mSize; }
  int getColumnSize() override { return 1; }
  float computeScore(int index) override { return data_[index]; }

 private:
  const float* data_;
  const float* rawData_;
  int mSize;
  int mode_;
};

struct RAVIX_API BatchScorerSettings {
  int defaultSkipCount = 0;
  int fallbackSkipCount = 0;
  bool keepRawOutputs = false;
  primitives::FeatureTypeT featureType;
  // One per output: true leaves that output as the network gave it.
  std::vector<bool> useRawScoresForOutput;
  int maxBatchSize = 1;
  bool dynamicBatching = false;
  // Frames the network still owes at the end of a session (0: none).
  int sessionEndFramePushCount = 0;
};

class RAVIX_API BatchScorer : public ScorerAbc, public FinalScoresProvider {
 public:
  // The batch size starts as the first source's window size.
  BatchScorer(std::vector<int> outputDims, int decodingScoresIndex, boost::shared_ptr<DnnEvaluatorAbc> evaluator,
              std::vector<boost::shared_ptr<BatchFeatureSource>> sources, BatchScorerSettings settings);

  int numScores() override;
  void computeScores() override;
  bool done() override { return false; }
  void reset() override;
  void setUpsamplingMode(int mode) override;
  FeatureRowView getCurrentFeatures() override;
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override { return mShelf; }

  std::vector<std::vector<float>>& finalScores() override { return mFinalScores; }
  void computeFinalScores() override;
  int getSessionEndFramePushCount() override { return mSettings.sessionEndFramePushCount; }

  // Evaluates the newest `rows` rows of every source.
  void runBatch(int rows);
  // One frame evaluated on its own (one feature row per source): a shelf
  // per output over vectors kept until the next such frame. Time-alignment
  // outputs are left empty on this path.
  std::vector<boost::shared_ptr<ShallowScoreShelf>> scoreSingleFrame(const FeatureMatrices& rows,
                                                                     const std::vector<int>& posteriorTypes);
  // Row `row` of output `output` of the last batch as a shelf.
  boost::shared_ptr<ShallowScoreShelf> shelfAt(int output, int row) const;

  int numOutputs() const { return static_cast<int>(mInitialOutputDims.size()); }
  int batchSize() const { return mBatchSize; }
  // Dynamic batching: no larger than the maximum batch size.
  void setBatchSize(int newSize);
  int maxBatchSize() const { return mSettings.maxBatchSize; }
  int decodingScoresIndex() const { return mDecodingScoresIndex; }
  const BatchScorerSettings& settings() const { return mSettings; }
  bool dynamicBatching() const { return mSettings.dynamicBatching; }
  void setBatchPos(int pos) { batchPos_ = pos; }
  int batchMode() const { return batchMode_; }
  int upsamplingMode() const { return mode_; }
  const primitives::FeatureTypeT& featureType() const { return mSettings.featureType; }

 private:
  int skipCount(int mode) const;

  std::vector<int> mInitialOutputDims;
  int mDecodingScoresIndex;
  int mBatchSize;
  boost::shared_ptr<DnnEvaluatorAbc> mDnnEvaluator;
  std::vector<boost::shared_ptr<BatchFeatureSource>> mSources;
  BatchScorerSettings mSettings;
  int batchPos_;
  std::vector<kaldi::Matrix<float>> mResults;
  std::vector<kaldi::Matrix<float>> rawOutputs_;
  int mode_ = UPSAMPLING_DISABLED;
  int batchMode_ = UPSAMPLING_DISABLED;
  boost::shared_ptr<ShallowScoreShelf> mShelf;
  std::vector<std::vector<float>> mFinalScores;
  std::vector<std::vector<float>> singleFrameScores_;
  std::vector<std::vector<float>> singleFrameRaw_;
};

// Rows a batch of batchSize keeps when every (skip + 1)-th row is taken.
RAVIX_API int reducedBatchSize(int batchSize, int skip);

// The network posteriors of one frame, for the recognition's meta-data
// stream.
struct RAVIX_API PerFrameDnnPosteriors : public FrameLevelMetaDataEvent {
  // data must not be null and size must be positive.
  PerFrameDnnPosteriors(uint64_t frameIndex, const float* data, int size);
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t frameIndex;
  std::vector<float> posteriors;
};

// The upsampling mode each frame was scored with.
class RAVIX_API ScorerFrameHistory : public FrameHistoryDeque<ScoreUpsamplingMode> {
 public:
  explicit ScorerFrameHistory(uint32_t capacity) : FrameHistoryDeque<ScoreUpsamplingMode>(capacity) {}
  std::string name() const override { return "ScorerFrameHistory"; }
};

}  // namespace ravix
