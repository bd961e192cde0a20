/*
 * Runs a neural network over batches of feature rows and hands out the scores one frame at a time.
 * computeScores() moves through the current batch and has runBatch() evaluate a new one when it is
 * used up. To save work, a batch can be thinned to every (skip + 1)th row, with each result copied
 * back over the rows left out. Separate paths score a single frame given by the caller and drain
 * the evaluator at the end of a session.
 */
#include "ravix/scorer/batch_scorer.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The newest `rows` rows of a source as a network input matrix.
boost::shared_ptr<const kaldi::Matrix<float>> inputRows(BatchFeatureSource& source, int rows, int skip) {
  const MatrixRows view = source.newestRows(rows);
  const int kept = reducedBatchSize(rows, skip);
  auto m = boost::make_shared<kaldi::Matrix<float>>(kept, view.cols);
  for (int r = 0; r < kept; ++r) {
    // Takes the first row of each group. With 8 rows and skip 2 these are rows 0, 3 and 6;
    // rounding up in reducedBatchSize() keeps the last index below rows.
    const float* row = view.row(r * (skip + 1));
    std::copy(row, row + view.cols, m->RowData(r));
  }
  return m;
}

// Copies reduced row i onto the full rows i(skip+1) .. i(skip+1)+skip.
void upsample(const kaldi::Matrix<float>& reduced, kaldi::Matrix<float>& full, int skip) {
  for (int r = 0; r < full.NumRows(); ++r) {
    // With skip 2, full rows 0 to 2 come from reduced row 0, rows 3 to 5 from row 1, and rows 6
    // and 7 from row 2. The last group may be short.
    const float* from = reduced.RowData(r / (skip + 1));
    std::copy(from, from + full.NumCols(), full.RowData(r));
  }
}

}  // namespace

// A shelf holds a single row, so the row number is not looked at.
std::vector<float> ShallowScoreShelf::getScoresAtRow(int) { return std::vector<float>(data_, data_ + mSize); }

std::vector<float> ShallowScoreShelf::getScoresColumn(int idx) {
  RAVIX_ASSERT(idx < mSize);
  return {data_[idx]};
}

// Divides by the group size and rounds up, so an incomplete last group still gets a row: 8 rows
// with skip 2 give (8 + 2) / 3 = 3.
int reducedBatchSize(int batchSize, int skip) {
  RAVIX_ASSERT(batchSize > 0);
  return (batchSize + skip) / (skip + 1);
}

BatchScorer::BatchScorer(std::vector<int> outputDims, int decodingScoresIndex,
                         boost::shared_ptr<DnnEvaluatorAbc> evaluator,
                         std::vector<boost::shared_ptr<BatchFeatureSource>> sources, BatchScorerSettings settings)
    : mInitialOutputDims(std::move(outputDims)), mDecodingScoresIndex(decodingScoresIndex),
      mDnnEvaluator(std::move(evaluator)), mSources(std::move(sources)), mSettings(std::move(settings)) {
  // The order of the checks matters: the evaluator and the first source are used further down.
  RAVIX_ASSERT(mDnnEvaluator);
  RAVIX_ASSERT(!mSources.empty());
  RAVIX_ASSERT(mDecodingScoresIndex >= 0 && mDecodingScoresIndex < mDnnEvaluator->numOutputs());
  const int mMaxBatchSize = mSettings.maxBatchSize;
  RAVIX_ASSERT(mMaxBatchSize != 0);
  RAVIX_ASSERT(mInitialOutputDims.size() != 0);
  // The text of this check is the comparison as written; a negative count
  // converts to a huge one and fails it as it should.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  RAVIX_ASSERT(mInitialOutputDims.size() == mDnnEvaluator->numOutputs());
#pragma GCC diagnostic pop
  // An empty list stands for post-processed scores on all outputs. It is filled in here so that
  // the size check holds and postProcess() gets one flag per output.
  if (mSettings.useRawScoresForOutput.empty()) mSettings.useRawScoresForOutput.assign(mInitialOutputDims.size(), false);
  RAVIX_ASSERT(mSettings.useRawScoresForOutput.size() == mInitialOutputDims.size());
  mBatchSize = mSources.front()->windowSize();
  // Starts on the last position, as if a batch had just been used up, so the first computeScores()
  // runs one.
  batchPos_ = mBatchSize - 1;
  mResults.resize(mInitialOutputDims.size());
  rawOutputs_.resize(mInitialOutputDims.size());
}

int BatchScorer::numScores() { return mInitialOutputDims[static_cast<size_t>(mDecodingScoresIndex)]; }

// With a batch size of 4, the first call evaluates and serves row 0, the next three serve rows 1
// to 3, and the fifth evaluates again. The sources must hold the new rows by the time a batch is
// run.
void BatchScorer::computeScores() {
  if (++batchPos_ == mBatchSize) {
    runBatch(mBatchSize);
    batchPos_ = 0;
    batchMode_ = mode_;
  }
  RAVIX_ASSERT(mResults.size() == 1);
  mShelf = shelfAt(mDecodingScoresIndex, batchPos_);
}

boost::shared_ptr<ShallowScoreShelf> BatchScorer::shelfAt(int output, int row) const {
  const auto j = static_cast<size_t>(output);
  RAVIX_ASSERT(row >= 0 && row < mResults[j].NumRows());
  // Without keepRawOutputs the raw matrices are empty, so no row pointer may be taken from them.
  const float* raw = mSettings.keepRawOutputs ? rawOutputs_[j].RowData(row) : nullptr;
  // The shelf is given pointers into the result matrices, which runBatch() resizes, so read it
  // before the next batch. It carries batchMode_, not mode_, because the mode may have been
  // changed while rows of an older batch are still being served.
  return boost::make_shared<ShallowScoreShelf>(mResults[j].RowData(row), raw, mInitialOutputDims[j], batchMode_);
}

// Turns a mode into the number of rows skipped after each evaluated one; an unknown mode throws
// rather than being scored at full rate.
int BatchScorer::skipCount(int mode) const {
  switch (mode) {
    case UPSAMPLING_DISABLED:
      return 0;
    case UPSAMPLING_DEFAULT_SKIP:
      return mSettings.defaultSkipCount;
    case UPSAMPLING_FALLBACK_SKIP:
      return mSettings.fallbackSkipCount;
    default:
      throw std::runtime_error(
          "Unhandled upsampling mode, either INVALID or add the new unhandled mode here too. Enum int value of "
          "received mode is [" +
          std::to_string(mode) + "].");
  }
}

void BatchScorer::runBatch(int rowSize) {
  RAVIX_ASSERT(rowSize <= mBatchSize);
  const int skip = skipCount(mode_);
  const int kept = reducedBatchSize(rowSize, skip);
  FeatureMatrices inputs;
  for (const auto& source : mSources) inputs.push_back(inputRows(*source, rowSize, skip));
  // Sized once up front: results keeps pointers to these matrices, and a growing vector would move
  // them.
  std::vector<kaldi::Matrix<float>> reduced(mResults.size());
  ResultMatrices results;
  for (size_t j = 0; j < mResults.size(); ++j) {
    reduced[j].Resize(kept, mInitialOutputDims[j]);
    results.push_back(&reduced[j]);
  }
  mDnnEvaluator->evaluate(inputs, results);
  for (size_t j = 0; j < mResults.size(); ++j) {
    rawOutputs_[j].Resize(0, 0);
    // The raw copy must be taken here, because postProcess() is handed the same matrices and may
    // change them in place.
    if (mSettings.keepRawOutputs) {
      rawOutputs_[j].Resize(rowSize, mInitialOutputDims[j]);
      upsample(reduced[j], rawOutputs_[j], skip);
    }
  }
  mDnnEvaluator->postProcess(results, mSettings.useRawScoresForOutput);
  for (size_t j = 0; j < mResults.size(); ++j) {
    // Back to full size, so computeScores() can index by frame without knowing the skip.
    mResults[j].Resize(rowSize, mInitialOutputDims[j]);
    upsample(reduced[j], mResults[j], skip);
  }
  batchMode_ = mode_;
}

// Scores rows supplied by the caller, one per output matrix, without touching the batch position
// or the batch results. The returned shelves point into singleFrameScores_ and singleFrameRaw_, so
// they hold only until the next call.
std::vector<boost::shared_ptr<ShallowScoreShelf>> BatchScorer::scoreSingleFrame(const FeatureMatrices& rows,
                                                                                const std::vector<int>& posteriorTypes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  // Makes posteriorTypes[j] valid for each output in the loop that builds the shelves.
  RAVIX_ASSERT(posteriorTypes.size() == mDnnEvaluator->numOutputs());
#pragma GCC diagnostic pop
  // Types are checked before evaluate(), so a bad request does not run the network.
  for (const int type : posteriorTypes) {
    if (type < DECODING_SCORES || type > ATTENTION_EMBEDDING) {
      throw std::runtime_error("Unexpected score output index " + std::to_string(type) +
                               ", the expected range is between 0 and 2: 0 - DECODING_SCORES, 1 - "
                               "TIME_ALIGNMENT_SCORES, 2 - ATTENTION_EMBEDDING");
    }
  }
  std::vector<kaldi::Matrix<float>> outputs(mInitialOutputDims.size());
  ResultMatrices results;
  for (size_t j = 0; j < outputs.size(); ++j) {
    outputs[j].Resize(1, mInitialOutputDims[j]);
    results.push_back(&outputs[j]);
  }
  mDnnEvaluator->evaluate(rows, results);
  // Drops the raw scores of the call before, so without keepRawOutputs the vectors are empty and
  // the shelves get a null raw pointer.
  singleFrameRaw_.assign(outputs.size(), {});
  if (mSettings.keepRawOutputs) {
    for (size_t j = 0; j < outputs.size(); ++j) singleFrameRaw_[j].assign(outputs[j].RowData(0), outputs[j].RowData(0) + outputs[j].NumCols());
  }
  mDnnEvaluator->postProcess(results, mSettings.useRawScoresForOutput);
  // The outer vector gets its full size before data() is taken from its elements, so the pointers
  // in the shelves stay put.
  singleFrameScores_.assign(outputs.size(), {});
  std::vector<boost::shared_ptr<ShallowScoreShelf>> shelves;
  for (size_t j = 0; j < outputs.size(); ++j) {
    if (posteriorTypes[j] != TIME_ALIGNMENT_SCORES) {
      singleFrameScores_[j].assign(outputs[j].RowData(0), outputs[j].RowData(0) + outputs[j].NumCols());
    } else {
      // For this type both score vectors end up empty, and the shelf has size 0 and no raw
      // pointer.
      singleFrameRaw_[j].clear();
    }
    const float* raw = singleFrameRaw_[j].empty() ? nullptr : singleFrameRaw_[j].data();
    shelves.push_back(boost::make_shared<ShallowScoreShelf>(singleFrameScores_[j].data(), raw,
                                                            static_cast<int>(singleFrameScores_[j].size()), mode_));
  }
  return shelves;
}

// Takes effect with the next batch; rows already evaluated keep their scores. Setting the current
// mode again returns before logging, and an invalid mode throws before mode_ is changed.
void BatchScorer::setUpsamplingMode(int mode) {
  if (mode == mode_) return;
  switch (mode) {
    case UPSAMPLING_FALLBACK_SKIP:
      util::logMessage(util::LOG_TRACE, "scorer: Score upsampling skip count set to fallback: " +
                                            std::to_string(mSettings.fallbackSkipCount));
      break;
    case UPSAMPLING_DEFAULT_SKIP:
      util::logMessage(util::LOG_TRACE, "scorer: Score upsampling skip count set to default: " +
                                            std::to_string(mSettings.defaultSkipCount));
      break;
    case UPSAMPLING_DISABLED:
      util::logMessage(util::LOG_DEBUG, "scorer: Score upsampling disabled");
      break;
    default:
      throw std::logic_error("Invalid upsampling mode: " + std::to_string(mode));
  }
  mode_ = mode;
}

// Clears the evaluator's state and gives up the unserved rest of the batch, so the next
// computeScores() evaluates again. The upsampling mode is kept.
void BatchScorer::reset() {
  mDnnEvaluator->resetState();
  batchPos_ = mBatchSize - 1;
}

FeatureRowView BatchScorer::getCurrentFeatures() {
  const TwoDimArray<float>& m = mSources.front()->getFeatureMatrix();
  // Without features there is no row 0 to point at, so an empty view is returned.
  if (m.empty()) return FeatureRowView{};
  return FeatureRowView{static_cast<size_t>(m.numCols()), m.row(0)};
}

void BatchScorer::setBatchSize(int newSize) {
  const int mMaxBatchSize = mSettings.maxBatchSize;
  RAVIX_ASSERT(newSize <= mMaxBatchSize);
  RAVIX_ASSERT(newSize > 0);
  mBatchSize = newSize;
}

// Each chunk is copied out at once: the evaluator writes the next chunk
// into fresh matrices, so views into one chunk would not outlive the next.
void BatchScorer::computeFinalScores() {
  const int mSessionEndFramePushCount = mSettings.sessionEndFramePushCount;
  RAVIX_ASSERT(mSessionEndFramePushCount > 0);
  mFinalScores.clear();
  int remaining = mSessionEndFramePushCount;
  while (remaining > 0) {
    // Splits the frames into chunks of at most maxBatchSize: 10 frames with a maximum of 4 give 4,
    // 4 and 2.
    const int count = std::min(mSettings.maxBatchSize, remaining);
    remaining -= count;
    std::vector<kaldi::Matrix<float>> chunk(mResults.size());
    ResultMatrices results;
    for (size_t j = 0; j < chunk.size(); ++j) {
      chunk[j].Resize(count, mInitialOutputDims[j]);
      results.push_back(&chunk[j]);
    }
    mDnnEvaluator->pushSessionEnd(results);
    mDnnEvaluator->postProcess(results, mSettings.useRawScoresForOutput);
    // The evaluator fills all outputs, but only the decoding scores are kept. There is no
    // upsampling here: each row becomes one entry of mFinalScores.
    const kaldi::Matrix<float>& decoding = chunk[static_cast<size_t>(mDecodingScoresIndex)];
    for (int r = 0; r < count; ++r) {
      mFinalScores.emplace_back(decoding.RowData(r), decoding.RowData(r) + decoding.NumCols());
    }
  }
}

// Copies the scores, so the caller's buffer may go away afterwards. Null or empty data fails the
// assertion.
PerFrameDnnPosteriors::PerFrameDnnPosteriors(uint64_t index, const float* data, int size) : frameIndex(index) {
  RAVIX_ASSERT(data && size > 0);
  posteriors.assign(data, data + size);
}

}  // namespace ravix
