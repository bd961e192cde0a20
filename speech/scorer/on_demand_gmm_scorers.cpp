/*
 * Scores Gaussian mixture pdfs over a sliding window of frames, computing a value only when a
 * decoder asks for it. Three scorers share the idea: a float one, a fixed-point one, and a
 * hierarchical one that scores clusters first and falls back to a coarser model. The first request
 * for a pdf scores it for the rest of the window, so later frames find it cached. Cached values
 * carry absolute frame numbers as tags, so computeScores must be called once for each one-frame
 * shift of the window, before scores are requested.
 */
#include "ravix/scorer/on_demand_gmm_scorers.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <limits>
#include <queue>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// The view points into the matrix and copies nothing, so it goes stale when the window moves on.
FeatureRowView rowView(const TwoDimArray<float>& m, int position) {
  RAVIX_ASSERT(position >= 0 && position < m.numRows());
  return FeatureRowView{static_cast<size_t>(m.numCols()), m.row(position)};
}

// An empty row gives minus infinity, the neutral value for a maximum.
float rowMax(const float* row, int32_t count) {
  return count > 0 ? *std::max_element(row, row + count) : -std::numeric_limits<float>::infinity();
}

// A view of `count` rows of `m` from `first` on.
template <typename T>
TwoDimArray<T> rowsView(const TwoDimArray<T>& m, int32_t first, int32_t count) {
  TwoDimArray<T> view;
  // The cast is needed because a view takes a plain pointer. The views of model rows are only
  // read; the one over the accumulator is written through and reaches the original storage.
  view.view(const_cast<T*>(m.row(first)), count, m.numCols(), m.stride(), m.flags());
  return view;
}

}  // namespace

// ---- the shared cache

OnDemandBatchCache::OnDemandBatchCache(int32_t windowSize, int32_t pdfs)
    : batchSize(windowSize), numPdfs(pdfs), scores(windowSize, pdfs), tags(windowSize, pdfs),
      batchOut(static_cast<size_t>(windowSize)) {
  // Rows are reached through these pointer lists, so moving the window by a frame reorders
  // pointers and leaves the scores where they are.
  for (int32_t j = 0; j < windowSize; ++j) {
    scoreRows.push_back(scores.row(j));
    tagRows.push_back(tags.row(j));
  }
}

// With four positions and frameBase 5, position 2 holds tag 7. After the step frameBase is 6 and
// the same row sits at position 1, which expects 1 + 6 = 7 and still matches. The row moved to the
// end holds tags of at most 5, while 9 is expected.
void OnDemandBatchCache::advance() {
  ++frameBase;
  // Position j now sees the row of position j + 1, whose tags are absolute
  // frame numbers; the reused last row holds tags that cannot match.
  std::rotate(scoreRows.begin(), scoreRows.begin() + 1, scoreRows.end());
  // Both lists must turn together, or a tag would vouch for the score of another frame.
  std::rotate(tagRows.begin(), tagRows.begin() + 1, tagRows.end());
}

void OnDemandBatchCache::reset() {
  frameBase = 0;
  // Frame numbers start again from 1, so old tags could match new frames if they stayed. Zero
  // marks an entry as not scored once advance has run. The turned order of the rows can stay, as
  // both lists share it.
  for (int32_t j = 0; j < batchSize; ++j) std::fill(tagRow(j), tagRow(j) + numPdfs, 0);
}

// ---- float

struct OnDemandDiagGmmFeatureBatchScorer::State {
  State(boost::shared_ptr<const FlatDiagGmmModel> m, boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> w,
        float scale, bool approx)
      : acousticScale(scale), maxApprox(approx), model(std::move(m)), window(std::move(w)),
        cache(window->windowSize(), model->numPdfs()), workspace(window->windowSize(), model->maxComponents()) {}

  // Returns the score of a pdf at window position j. On a miss it scores the pdf for position j
  // and each later position in one batch, because the decoder is likely to want it for the
  // following frames too.
  float score(int32_t j, int32_t pdf) {
    RAVIX_ASSERT(pdf >= 0 && pdf < cache.numPdfs);
    if (cache.tagRow(j)[pdf] == j + cache.frameBase) return cache.scoreRow(j)[pdf];
    const MatrixRows x = window->rows(j);
    const MatrixRows x2 = window->squaredRows(j);
    model->computeBatchLogLikelihoods(pdf, x, x2, workspace, cache.batchOut.data(), maxApprox);
    ++cache.batchesComputed;
    // The batch output starts at position j, not at 0: with a window of 8 and j = 2, outputs 0 to
    // 5 belong to positions 2 to 7. Positions before j keep what they had.
    for (int32_t k = j; k < cache.batchSize; ++k) {
      cache.tagRow(k)[pdf] = k + cache.frameBase;
      cache.scoreRow(k)[pdf] = acousticScale * cache.batchOut[static_cast<size_t>(k - j)];
    }
    return cache.scoreRow(j)[pdf];
  }

  float acousticScale;
  bool maxApprox;
  // The order of these members matters: cache and workspace are sized from the model and the
  // window, so they must be declared after them.
  boost::shared_ptr<const FlatDiagGmmModel> model;
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
  OnDemandBatchCache cache;
  TwoDimArray<float> workspace;
};

// Stands for a window position, not for a frame: after computeScores the same shelf answers for
// the next frame. Data returns null because no full score array exists; callers must go through
// computeScore.
class OnDemandDiagGmmFeatureBatchScorer::ScoreShelf : public ScoreShelfAbc {
 public:
  ScoreShelf(boost::shared_ptr<State> state, int32_t position) : state_(std::move(state)), position_(position) {}
  int numScores() override { return state_->cache.numPdfs; }
  const float* data() override { return nullptr; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int pdf) override { return state_->score(position_, pdf); }

 private:
  boost::shared_ptr<State> state_;
  int32_t position_;
};

OnDemandDiagGmmFeatureBatchScorer::OnDemandDiagGmmFeatureBatchScorer(
    boost::shared_ptr<const FlatDiagGmmModel> model,
    boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window, float acousticScale, bool maxApprox)
    : state_(boost::make_shared<State>(std::move(model), std::move(window), acousticScale, maxApprox)) {
  // One shelf per position, made once and reused for the whole stream. They share the state, so a
  // score computed through one shelf is found by the others.
  for (int32_t j = 0; j < state_->cache.batchSize; ++j) shelves_.push_back(boost::make_shared<ScoreShelf>(state_, j));
}

int OnDemandDiagGmmFeatureBatchScorer::numScores() { return state_->cache.numPdfs; }
// Calculates nothing yet: it steps the cache to the next frame, and the work happens in the
// shelves' computeScore.
void OnDemandDiagGmmFeatureBatchScorer::computeScores() { state_->cache.advance(); }
void OnDemandDiagGmmFeatureBatchScorer::reset() { state_->cache.reset(); }
int OnDemandDiagGmmFeatureBatchScorer::numLookAheadFrames() { return state_->cache.batchSize; }
uint64_t OnDemandDiagGmmFeatureBatchScorer::batchesComputed() const { return state_->cache.batchesComputed; }

FeatureRowView OnDemandDiagGmmFeatureBatchScorer::getFeaturesAt(int position) {
  return rowView(state_->window->getFeatureMatrix(), position);
}

// A position outside the window throws, because at checks the index.
boost::shared_ptr<ScoreShelfAbc> OnDemandDiagGmmFeatureBatchScorer::getScoreShelfAt(int position) {
  return shelves_.at(static_cast<size_t>(position));
}

// ---- fixed point

FixedPointOnDemandDiagGmmFeatureBatchScorer::~FixedPointOnDemandDiagGmmFeatureBatchScorer() = default;

// Fixed-point counterpart of the float state, with the same tags and cache. Feature and model
// products are summed in 16-bit accumulators, and the result becomes a float only at the end.
struct FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::State {
  static constexpr int32_t kFramesPerKernel = 4;

  State(boost::shared_ptr<const RavixQuantizedAcousticModel> m,
        boost::shared_ptr<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow> w, float scale, bool approx)
      : acousticScale(scale), maxApprox(approx), model(std::move(m)), window(std::move(w)),
        cache(window->windowSize(), model->numPdfs()),
        accumulator(window->windowSize() + kFramesPerKernel, model->quantizer()->aligned(model->maxComponents())),
        row(static_cast<size_t>(model->maxComponents())) {}

  // Accumulators of Gaussians [a, a + k) for window rows j..N-1.
  void accumulate(int32_t j, int32_t a, int32_t k) {
    // The window rows must be wide enough for the dot kernels, which work on a fixed length.
    RAVIX_ASSERT(window->getQuantizedFeatureMatrix().numCols() >= FixedPointQuantizer::kDotLength);
    const int32_t n = cache.batchSize;
    for (int32_t f = j; f < n; ++f) {
      // The kernels add to what is in the accumulator, so each row has to start from the Gaussian
      // constants; otherwise sums left by the previous pdf would leak in.
      std::copy(model->gconsts().begin() + a, model->gconsts().begin() + a + k, accumulator.row(f - j));
    }
    const TwoDimArray<int8_t> means = rowsView(model->meansInvVars(), a, k);
    const TwoDimArray<int8_t> invVars = rowsView(model->invVars(), a, k);
    // The linear term pairs features with scaled means, the quadratic one squared features with
    // inverse variances. Both add to the same rows, so the order of the two calls is not
    // important.
    addProducts(window->getQuantizedFeatureMatrix(), means, j);
    addProducts(window->getQuantizedSquaredMatrix(), invVars, j);
  }

  // Groups of four frames through the four-frame kernel, the rest frame by
  // frame; rows past the window's last row take no part.
  void addProducts(const TwoDimArray<int8_t>& frames, const TwoDimArray<int8_t>& rows, int32_t j) {
    const int32_t n = cache.batchSize;
    int32_t f = j;
    // With ten rows and j = 1, the kernel takes frames 1 to 4 and 5 to 8, and frame 9 is done
    // alone. Output rows count from j, so these land in rows 0 to 3, 4 to 7 and 8.
    for (; f + kFramesPerKernel <= n; f += kFramesPerKernel) {
      TwoDimArray<int16_t> out = rowsView(accumulator, f - j, kFramesPerKernel);
      accumulateDot40x4(frames.row(f), frames.stride(), rows, out);
    }
    for (; f < n; ++f) accumulateDot40(frames.row(f), rows, accumulator.row(f - j));
  }

  float score(int32_t j, int32_t pdf) {
    RAVIX_ASSERT(pdf >= 0 && pdf < cache.numPdfs);
    if (cache.tagRow(j)[pdf] == j + cache.frameBase) return cache.scoreRow(j)[pdf];
    const int32_t a = model->firstGaussian(pdf);
    const int32_t k = model->numComponents(pdf);
    accumulate(j, a, k);
    // Each accumulated product carries the quantisation scale twice, once from each factor, so the
    // squared scale has to be undone.
    const float inverse = model->quantizer()->inverseScaleSquared();
    for (int32_t f = j; f < cache.batchSize; ++f) {
      const int16_t* acc = accumulator.row(f - j);
      float value = -std::numeric_limits<float>::infinity();
      if (maxApprox) {
        // The scale is common to the components, so the maximum can be found on the integers and
        // just the winner converted. A pdf without components stays at minus infinity.
        if (k > 0) value = inverse * static_cast<float>(*std::max_element(acc, acc + k));
      } else {
        // A log-sum needs real values, so here each component is converted before they are
        // combined.
        model->quantizer()->dequantizeSquared(acc, static_cast<size_t>(k), row.data());
        value = rowLogSumExp(row.data(), k);
      }
      cache.batchOut[static_cast<size_t>(f - j)] = value;
    }
    ++cache.batchesComputed;
    for (int32_t f = j; f < cache.batchSize; ++f) {
      cache.tagRow(f)[pdf] = f + cache.frameBase;
      cache.scoreRow(f)[pdf] = acousticScale * cache.batchOut[static_cast<size_t>(f - j)];
    }
    return cache.scoreRow(j)[pdf];
  }

  float acousticScale;
  bool maxApprox;
  boost::shared_ptr<const RavixQuantizedAcousticModel> model;
  boost::shared_ptr<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow> window;
  OnDemandBatchCache cache;
  TwoDimArray<int16_t> accumulator;
  std::vector<float> row;
};

// Bound to a position in the window like the float shelf, with the position's meaning moving on by
// one frame at each computeScores.
class FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::ScoreShelf : public ScoreShelfAbc {
 public:
  ScoreShelf(boost::shared_ptr<State> state, int32_t position) : state_(std::move(state)), position_(position) {}
  int numScores() override { return state_->cache.numPdfs; }
  const float* data() override { return nullptr; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int pdf) override { return state_->score(position_, pdf); }

 private:
  boost::shared_ptr<State> state_;
  int32_t position_;
};

FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::FixedPointOnDemandDiagGmmFeatureBatchScorerInternal(
    boost::shared_ptr<const RavixQuantizedAcousticModel> model,
    boost::shared_ptr<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow> window, float acousticScale,
    bool maxApprox)
    : state_(boost::make_shared<State>(std::move(model), std::move(window), acousticScale, maxApprox)) {
  // The shelves hold the state by shared pointer, so one that a payload still keeps remains usable
  // after the scorer is gone.
  for (int32_t j = 0; j < state_->cache.batchSize; ++j) shelves_.push_back(boost::make_shared<ScoreShelf>(state_, j));
}

int FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::numScores() { return state_->cache.numPdfs; }
void FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::computeScores() { state_->cache.advance(); }
void FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::reset() { state_->cache.reset(); }
int FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::numLookAheadFrames() { return state_->cache.batchSize; }
uint64_t FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::batchesComputed() const {
  return state_->cache.batchesComputed;
}

FeatureRowView FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::getFeaturesAt(int position) {
  return rowView(state_->window->getFeatureMatrix(), position);
}

boost::shared_ptr<ScoreShelfAbc> FixedPointOnDemandDiagGmmFeatureBatchScorerInternal::getScoreShelfAt(int position) {
  return shelves_.at(static_cast<size_t>(position));
}

// ---- hierarchical

HierarchicalOnDemandDiagGmmFeatureBatchScorer::~HierarchicalOnDemandDiagGmmFeatureBatchScorer() = default;

// Works at two paces. Cluster and backoff scores are computed for a whole window at once and used
// up frame by frame through batchPos, while member scores slide with the window and are computed
// when first needed. Row 0 of the sliding buffers is therefore the current frame, but in the batch
// buffers the current frame is row batchPos.
struct HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::State {
  State(boost::shared_ptr<const HierarchicalDiagGmmModel> m,
        boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> w, int32_t shortlist, float scale,
        bool approx)
      : shortlistSize(shortlist), acousticScale(scale), maxApprox(approx), model(std::move(m)), window(std::move(w)),
        n(window->windowSize()), numClusters(model->clusters().numGaussians()),
        k(std::max<int32_t>(0, std::min(numClusters, shortlistSize))), numPdfs(model->members().numPdfs()),
        batchPos(n - 1), clusterScores(n, numClusters), selection(n, numClusters), backoffScores(n, numPdfs),
        memberWork(n, model->members().maxClusterGaussians()),
        accumulated(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(numPdfs), model->members().logFloor())),
        scored(static_cast<size_t>(n), std::vector<int32_t>(static_cast<size_t>(numClusters), 0)),
        pdfTags(static_cast<size_t>(numPdfs), 0), current(static_cast<size_t>(numPdfs), 0.0f) {}

  // Runs after frameBase has moved to the batch's first frame, so batch row i belongs to frame
  // frameBase + i.
  void startBatch() {
    const MatrixRows x = window->rows(0);
    const MatrixRows x2 = window->squaredRows(0);
    model->clusters().batchLogLikelihoods(0, numClusters, x, x2, clusterScores.data(), clusterScores.stride());
    for (int32_t i = 0; i < n; ++i) selectShortlist(i);
    model->backoff().batchLogLikelihoods(0, numPdfs, x, x2, backoffScores.data(), backoffScores.stride());
  }

  // The K best clusters of batch frame i: a min-heap of the first K keyed
  // by score, each further cluster replacing the root when it scores higher.
  void selectShortlist(int32_t i) {
    // With an empty shortlist no cluster is tagged, and each pdf takes its backoff score.
    if (k == 0) return;
    const float* scores = clusterScores.row(i);
    // Comparing with "greater" puts the lowest score at the front of the heap, which is the one to
    // beat.
    const auto higher = [scores](int32_t a, int32_t b) { return scores[a] > scores[b]; };
    heap.clear();
    for (int32_t c = 0; c < k; ++c) heap.push_back(c);
    std::make_heap(heap.begin(), heap.end(), higher);
    for (int32_t c = k; c < numClusters; ++c) {
      // For scores {3, 1, 4, 2} and two places, the heap starts with clusters 0 and 1. Cluster 2
      // replaces cluster 1, and cluster 3 fails against the new lowest score of 3. On a tie the
      // cluster already held stays.
      if (scores[c] > scores[heap.front()]) {
        // This moves the root to the back, where the new cluster overwrites it before being pushed
        // into place.
        std::pop_heap(heap.begin(), heap.end(), higher);
        heap.back() = c;
        std::push_heap(heap.begin(), heap.end(), higher);
      }
    }
    std::sort_heap(heap.begin(), heap.end(), higher);
    int32_t* tags = selection.row(i);
    // Tagging with the frame number saves clearing the table: marks from an earlier batch name
    // earlier frames and cannot match.
    for (int32_t c : heap) tags[c] = frameBase + i;
  }

  // Steps to the next frame, and begins a new batch when the last one is used up. With a window of
  // 4, batches start at frames 1, 5 and 9.
  void advance() {
    ++frameBase;
    ++batchPos;
    if (batchPos >= n) {
      startBatch();
      batchPos = 0;
    }
    std::rotate(accumulated.begin(), accumulated.begin() + 1, accumulated.end());
    // The row that wraps to the end now serves a new frame and must lose its old sums. The marks
    // need no such clearing, since they hold older frame numbers.
    std::fill(accumulated.back().begin(), accumulated.back().end(), model->members().logFloor());
    std::rotate(scored.begin(), scored.begin() + 1, scored.end());
  }

  void reset() {
    frameBase = 0;
    // One short of the end, so that the next advance starts a batch at once.
    batchPos = n - 1;
    for (auto& row : accumulated) std::fill(row.begin(), row.end(), model->members().logFloor());
    for (auto& row : scored) std::fill(row.begin(), row.end(), 0);
    std::fill(pdfTags.begin(), pdfTags.end(), 0);
    // A tag written before the reset could equal a frame number after it.
    for (int32_t i = 0; i < n; ++i) std::fill(selection.row(i), selection.row(i) + numClusters, 0);
  }

  // Frame numbers start at 1 with the first advance.
  bool selected(int32_t c) const { return frameBase > 0 && selection.row(batchPos)[c] == frameBase; }

  // Scores cluster c's member Gaussians for the window and folds each
  // entry into its pdf's running score, for the frames not yet holding it.
  void scoreCluster(int32_t c) {
    const FlatClusteredDiagGmmModel& members = model->members();
    const int32_t g0 = members.clusterGaussianOffsets()[c];
    const int32_t count = members.clusterGaussianOffsets()[c + 1] - g0;
    // Covers the full window, so the cluster's scores are ready for the coming frames as well.
    members.batchLogLikelihoods(g0, count, window->rows(0), window->squaredRows(0), memberWork.data(),
                                memberWork.stride());
    const float floor = members.logFloor();
    for (int32_t j = 0; j < n; ++j) {
      std::vector<int32_t>& marks = scored[static_cast<size_t>(j)];
      // A marked frame already holds this cluster; folding it in again would count its Gaussians
      // twice in the log-sum.
      if (marks[static_cast<size_t>(c)] == frameBase + j) continue;
      marks[static_cast<size_t>(c)] = frameBase + j;
      const float* row = memberWork.row(j);
      for (int32_t e = members.clusterEntryOffsets()[c]; e < members.clusterEntryOffsets()[c + 1]; ++e) {
        // Offsets in the model count over all Gaussians, while the work row starts at the
        // cluster's first one. With g0 = 20, an entry spanning 23 to 25 starts at column 3 and has
        // size 2.
        const int32_t first = members.entryGaussianOffsets()[e] - g0;
        const int32_t size = members.entryGaussianOffsets()[e + 1] - members.entryGaussianOffsets()[e];
        if (size == 0) continue;
        float& running = accumulated[static_cast<size_t>(j)][static_cast<size_t>(members.entryPdf()[e])];
        if (maxApprox) {
          running = std::max(running, rowMax(row + first, size));
        } else {
          const float value = rowLogSumExp(row + first, size);
          // A running score at the floor is taken as empty, so the first value replaces it and the
          // floor adds nothing to the sum.
          if (running <= floor) {
            running = value;
          } else {
            const float high = std::max(running, value);
            // Adds two log values without leaving the log domain. The exponent is never above 0,
            // so it cannot overflow; -10 and -10 give -10 + log 2, about -9.31.
            running = high + std::log1p(std::exp(std::min(running, value) - high));
          }
        }
      }
    }
  }

  // Scores a pdf for the current frame. Clusters of the pdf that are on the frame's shortlist and
  // not yet scored are scored first; their results also serve the other pdfs with Gaussians in
  // them.
  float score(int32_t pdf) {
    RAVIX_ASSERT(pdf >= 0 && pdf < numPdfs);
    if (pdfTags[static_cast<size_t>(pdf)] == frameBase) return current[static_cast<size_t>(pdf)];
    const FlatClusteredDiagGmmModel& members = model->members();
    bool any = false;
    for (int32_t i = members.pdfClusterOffsets()[pdf]; i < members.pdfClusterOffsets()[pdf + 1]; ++i) {
      const int32_t c = members.pdfClusters()[i];
      if (!selected(c)) continue;
      any = true;
      if (scored[0][static_cast<size_t>(c)] != frameBase) scoreCluster(c);
    }
    // A pdf with no cluster on the shortlist takes its score from the backoff model. That table is
    // not rotated, so it is read at batchPos, while the accumulated scores are read at row 0.
    const float value = any ? accumulated[0][static_cast<size_t>(pdf)] : backoffScores.row(batchPos)[pdf];
    current[static_cast<size_t>(pdf)] = acousticScale * value;
    // Set together with the stored score, so repeated requests within the frame return at once.
    // The next advance makes the tag stale.
    pdfTags[static_cast<size_t>(pdf)] = frameBase;
    return current[static_cast<size_t>(pdf)];
  }

  int32_t shortlistSize;
  float acousticScale;
  bool maxApprox;
  boost::shared_ptr<const HierarchicalDiagGmmModel> model;
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
  int32_t n;
  int32_t numClusters;
  // The shortlist size clamped to 0 at least and the number of clusters at most, so the heap never
  // asks for more clusters than exist.
  int32_t k;
  int32_t numPdfs;
  int32_t frameBase = 0;
  int32_t batchPos;
  TwoDimArray<float> clusterScores;
  TwoDimArray<int32_t> selection;
  TwoDimArray<float> backoffScores;
  TwoDimArray<float> memberWork;
  std::vector<std::vector<float>> accumulated;
  std::vector<std::vector<int32_t>> scored;
  std::vector<int32_t> pdfTags;
  std::vector<float> current;
  // Kept as a member so its storage is reused from frame to frame.
  std::vector<int32_t> heap;
};

// Has no position, unlike the shelves above: its scores are for the current frame, so one shelf is
// enough for the scorer.
class HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::ScoreShelf : public ScoreShelfAbc {
 public:
  explicit ScoreShelf(boost::shared_ptr<State> state) : state_(std::move(state)) {}
  int numScores() override { return state_->numPdfs; }
  const float* data() override { return nullptr; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int pdf) override { return state_->score(pdf); }

 private:
  boost::shared_ptr<State> state_;
};

HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal(
    boost::shared_ptr<const HierarchicalDiagGmmModel> model,
    boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window, int32_t shortlistSize,
    float acousticScale, bool maxApprox)
    : state_(boost::make_shared<State>(std::move(model), std::move(window), shortlistSize, acousticScale, maxApprox)),
      shelf_(boost::make_shared<ScoreShelf>(state_)) {}

int HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::numScores() { return state_->numPdfs; }
// Cost is uneven: the call that opens a batch scores the clusters and the backoff model for the
// whole window, while the calls in between just move the buffers.
void HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::computeScores() { state_->advance(); }
void HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::reset() { state_->reset(); }
int32_t HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::selectedPerFrame() const { return state_->k; }
// Answers for the current frame, and is false before the first computeScores.
bool HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::clusterSelected(int32_t cluster) const {
  return state_->selected(cluster);
}

FeatureRowView HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal::getCurrentFeatures() {
  // Row 0 of the window is the current frame, the same one that the shelf scores.
  return rowView(state_->window->getFeatureMatrix(), 0);
}

}  // namespace ravix
