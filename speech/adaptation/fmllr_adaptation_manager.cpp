/*
 * Learns a speaker's fMLLR transform from decoded results and feeds it back to the front end. For
 * a result, process() publishes it, turns its frames into statistics, merges these with the
 * long-term ones, may re-estimate the speaker transform and moves the blending weight. install()
 * then mixes the speaker and global transforms into currentTransform_, on which the next result's
 * posteriors are computed. stateMutex guards state_ and currentTransform_: the estimation runs on
 * copies, and install() takes the lock itself, so a caller must have released it.
 */
#include "ravix/adaptation/fmllr_adaptation_manager.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kaldi/transform/fmllr-diag-gmm.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/system/blob_streams.h"
#include "ravix/system/kaldi_files.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kFmllrAdaptationManagerSource = "adaptation/fmllr_adaptation_manager.cpp";
constexpr int kModelAssertLine = 39;
constexpr int kShapeAssertLine = 130;
constexpr int kPhonesAssertLine = 131;
constexpr int kForegroundAssertLine = 148;
constexpr int kSilenceAssertLine = 149;
constexpr int kFramesAssertLine = 175;
constexpr float kPercent = 100.0f;
constexpr const char* kAffineName = "AffineTransform";

// The reported position comes from the constants above, not from __LINE__, so moving code does not
// change it. Callers rely on [[noreturn]] and go on as if the condition held.
[[noreturn]] void assertionFailed(const std::string& expression, int line) {
  throwRuntimeErrorAt("assertion \"" + expression + "\" failed", kFmllrAdaptationManagerSource, line);
}

// Init leaves beta_ at 0, the "no data yet" value that longTermStats() and process() test for
// before they divide or estimate.
boost::shared_ptr<kaldi::AffineXformStats> zeroStats(int32_t dimension) {
  auto stats = boost::make_shared<kaldi::AffineXformStats>();
  stats->Init(dimension, dimension);
  return stats;
}

// this = this·a + other·b, count and every matrix.
void blendStats(kaldi::AffineXformStats& stats, double a, const kaldi::AffineXformStats& other, double b) {
  // beta_ is not scaled here; longTermStats() sets it after the call. Both sides must have the
  // same dimension, since the loops take their bounds from `stats` alone.
  stats.K_.Scale(a);
  stats.K_.AddMat(b, other.K_);
  for (size_t d = 0; d < stats.G_.size(); ++d) {
    double* g = stats.G_[d].Data();
    const double* h = other.G_[d].Data();
    for (size_t i = 0; i < stats.G_[d].SizeInValues(); ++i) g[i] = g[i] * a + h[i] * b;
  }
}

kaldi::Matrix<float> readTransformFile(const std::string& path, int32_t dimension) {
  kaldi::Matrix<float> transform(dimension, dimension + 1);
  transform.SetUnit();
  transform = readKaldiMatrixFile(path);
  return transform;
}

}  // namespace

// The blend is built in a local copy, so `out` may be the same object as `a` or `b`. With weights
// 0.75 and 0.25, s is 0.25 and the result is 0.75·A + 0.25·B.
void interpolateTransforms(kaldi::Matrix<float>& out, const kaldi::Matrix<float>& a, const kaldi::Matrix<float>& b,
                           float weightA, float weightB) {
  // Tested before the shapes, so a missing side is no error: the other one is taken whole,
  // whatever the weights.
  if (a.NumRows() == 0) {
    out = b;
    return;
  }
  if (b.NumRows() == 0) {
    out = a;
    return;
  }
  if (a.NumRows() != b.NumRows() || a.NumCols() != b.NumCols())
    throw std::invalid_argument("Inconsistent dimensions between two transforms being interpolated");
  if (a.NumCols() != a.NumRows() && a.NumCols() != a.NumRows() + 1)
    throw std::invalid_argument(
        "only interpolation of square or affine transforms is supported (error in the first transform)");
  // With a negative weightB only weightA counts: 0.7 gives s = 0.3.
  const float s = weightB >= 0.0f ? weightB / (weightA + weightB) : 1.0f - weightA;
  kaldi::Matrix<float> blended(b);
  blended.AddMat(-1.0f, a);  // B − A
  blended.Scale(s);
  blended.AddMat(1.0f, a);
  out = blended;
}

const char* const FmllrAdaptationManager::NAME = "FmllrAdaptationManager";

// The affine matrix starts as the transform in force, but nothing is sent to the front end until
// process() or setState() reaches install().
FmllrAdaptationManager::FmllrAdaptationManager(std::shared_ptr<RecognitionContext> context,
                                               const FmllrAdaptationConfig& config, CmllrParams cmllr,
                                               int32_t dim, const kaldi::Matrix<float>& affine,
                                               kaldi::Matrix<float> globalWithVtln, kaldi::Matrix<float> globalNoVtln,
                                               boost::shared_ptr<AffineTransformProcessor<float>> frontEnd,
                                               boost::shared_ptr<Id2phone> phones)
    : Processor(NAME, std::move(context)),
      affineTransformProcessor(std::move(frontEnd)),
      params(std::move(cmllr)),
      dimension(dim),
      globalTransformWithVtln(std::move(globalWithVtln)),
      globalTransformNoVtln(std::move(globalNoVtln)),
      currentTransform_(affine),
      id2phone(std::move(phones)),
      useFrameWeights(config.useFrameWeights),
      useIsForeground(config.useIsForeground),
      useAlignments(config.useAlignments) {
  state_.stats = zeroStats(dimension);
  state_.reservedIndex = -1;
  // utteranceStats() multiplies by this matrix without testing its shape again. The factory takes
  // D from the row count, so there it is the column count that can fail: 40 rows need 41 columns.
  if (!(currentTransform_.NumCols() == dimension + 1 && currentTransform_.NumRows() == dimension))
    assertionFailed(
        "(mAffineTransformMatrix.NumCols() == mDimension + 1) && mAffineTransformMatrix.NumRows() == mDimension",
        kShapeAssertLine);
  if (!id2phone) assertionFailed("mId2phone", kPhonesAssertLine);
}

// This is [I | 0], the map that leaves features unchanged; it stands in where no transform of the
// right shape exists.
kaldi::Matrix<float> FmllrAdaptationManager::unit() const {
  kaldi::Matrix<float> m(dimension, dimension + 1);
  m.SetUnit();
  return m;
}

// Tests the shape only. An empty matrix fails, so this also answers whether a transform is present
// at all.
bool FmllrAdaptationManager::valid(const kaldi::Matrix<float>& m) const {
  return m.NumRows() == dimension && m.NumCols() == dimension + 1;
}

// Gives 1 or 0 per frame, or an empty list when weighting is off, which utteranceStats() turns
// into all ones.
std::vector<float> FmllrAdaptationManager::frameWeights(const LargeVocabResultPayload& payload) const {
  std::vector<float> weights;
  if (!useFrameWeights) return weights;
  if (!useIsForeground && !useAlignments)
    throw std::logic_error("FrameWeights calculation needs IsForeGround or Alignments");
  const auto& isForeground = payload.isForeground;
  const auto& hasDigitalSilence = payload.hasDigitalSilence;
  const auto& alignments = payload.alignment;
  // The lengths must agree whichever flag is on; the loop runs over the alignment and uses the
  // same index for the other lists.
  if (isForeground.size() != alignments.size())
    assertionFailed("isForeground.size() == alignments.size()", kForegroundAssertLine);
  if (hasDigitalSilence.size() != isForeground.size())
    assertionFailed("hasDigitalSilence.size() == isForeground.size()", kSilenceAssertLine);
  for (size_t i = 0; i < alignments.size(); ++i) {
    // A disabled test counts as passed. A frame is speech when its phone is absent from id2phone,
    // so the phones listed there are the ones left out of the statistics.
    const bool foreground = useIsForeground ? isForeground[i] : true;
    const bool speech =
        useAlignments ? !id2phone->contains(params.transitionModel->TransitionIdToPhone(alignments[i])) : true;
    weights.push_back(foreground && speech ? (hasDigitalSilence[i] ? 0.0f : 1.0f) : 0.0f);
  }
  return weights;
}

// Posteriors are computed on the transformed frame, but the statistics are gathered from the raw
// x. A transform estimated from them therefore maps raw features directly and replaces the current
// one instead of being applied on top of it.
boost::shared_ptr<kaldi::AffineXformStats> FmllrAdaptationManager::utteranceStats(
    const LargeVocabResultPayload& payload, const kaldi::Matrix<float>& transform) const {
  std::vector<float> weights = frameWeights(payload);
  const size_t frames = payload.featureVectors.size();
  if (weights.size() != frames) weights.assign(frames, 1.0f);
  kaldi::FmllrDiagGmmAccs accs(dimension);
  const AdaptationAcousticModelsInterface& model = *params.acousticModel;
  kaldi::Vector<float> extended(dimension + 1);
  // Stays 1 for all frames, so the last column of the transform acts as an offset; the loop below
  // overwrites only the first D values.
  extended(dimension) = 1.0f;
  kaldi::Vector<float> transformed(dimension);
  kaldi::Vector<float> posteriors;
  for (size_t i = 0; i < frames; ++i) {
    const float w = weights[i];
    if (w == 0.0f) continue;
    const kaldi::Vector<float>& x = *payload.featureVectors[i];
    if (x.Dim() != dimension)
      throw std::invalid_argument("frame " + std::to_string(i) + " has " + std::to_string(x.Dim()) +
                                  " values, the adaptation takes " + std::to_string(dimension));
    const int pdf = params.transitionModel->TransitionIdToPdf(payload.alignment[i]);
    for (int32_t d = 0; d < dimension; ++d) extended(d) = x(d);
    // The final 0.0 discards the previous frame's result, which lets one vector serve all frames.
    transformed.AddMatVec(1.0f, transform, kaldi::kNoTrans, extended, 0.0f);
    model.componentPosteriors(transformed, posteriors, pdf);
    if (w != 1.0f) posteriors.Scale(w);
    accs.AccumulateFromPosteriors(model.getMeansInvVars(pdf), model.getInvVars(pdf), x, posteriors);
  }
  return boost::make_shared<kaldi::AffineXformStats>(accs);
}

// Returns a new object and leaves `previous` alone, because state_ still points to it. Statistics
// of another dimension, which a restored blob may hold, are dropped and counting starts from zero.
boost::shared_ptr<kaldi::AffineXformStats> FmllrAdaptationManager::longTermStats(
    const kaldi::AffineXformStats& previous, const kaldi::AffineXformStats& utterance) const {
  auto total = previous.Dim() == dimension ? boost::make_shared<kaldi::AffineXformStats>(previous)
                                           : zeroStats(dimension);
  const double betaU = utterance.beta_;
  const double betaT = total->beta_;
  // An utterance without counted frames changes nothing, and leaving here keeps a zero betaU out
  // of the division below.
  if (betaU == 0.0) return total;
  if (betaT != 0.0 && params.accStatDecayParam > 0.0 && betaT >= params.accStatDecayMinFrames) {
    // History gets the share e and the utterance 1 − e, both rescaled so that the count remains
    // the plain sum n. With betaT = 1000, betaU = 100 and a decay of 0.01, e is about 0.368: the
    // old statistics are scaled by 0.405, the new by 6.95, and beta_ becomes 1100. The update
    // thresholds thus see undiminished growth.
    const double e = std::exp(-betaU * params.accStatDecayParam);
    const double n = betaT + betaU;
    blendStats(*total, e * n / betaT, utterance, (1.0 - e) * n / betaU);
    total->beta_ = n;
  } else {
    // Plain summing applies while forgetting is off or the history is still shorter than
    // accStatDecayMinFrames.
    total->Add(utterance);
  }
  return total;
}

// Looks for the old transform's share t in [0, 1] that scores best on this utterance, by probing
// both sides of the best point and halving the step. From 0.5 it tries 0 and 1, then 0.25 away
// from the winner, and so on. Only a strictly better value moves the point, so if `oldTransform`
// is empty, all candidates equal the global one and 0.5 is returned.
float FmllrAdaptationManager::searchWeight(const kaldi::Matrix<float>& oldTransform, const kaldi::Matrix<float>& global,
                                           const kaldi::AffineXformStats& utterance) const {
  const auto objective = [&](float t) {
    kaldi::Matrix<float> blended;
    interpolateTransforms(blended, oldTransform, global, t, 1.0f - t);
    return kaldi::FmllrAuxFuncDiagGmm(blended, utterance);
  };
  float best = 0.5f;
  float bestValue = objective(best);
  int32_t evaluations = 1;
  float step = 0.5f;
  const int32_t limit = params.interpWeightSearchEvaluations;
  while (evaluations < limit) {
    // Both probes are measured from c, so a success on the lower side does not shift the upper
    // one. As the step is at most 0.5, at least one probe lies within [0, 1], so each round uses
    // up evaluations and the loop ends.
    const float c = best;
    if (c - step >= 0.0f) {
      const float value = objective(c - step);
      ++evaluations;
      if (value > bestValue) {
        best = c - step;
        bestValue = value;
      }
    }
    if (evaluations < limit && c + step <= 1.0f) {
      const float value = objective(c + step);
      ++evaluations;
      if (value > bestValue) {
        best = c + step;
        bestValue = value;
      }
    }
    step /= 2.0f;
  }
  return best;
}

void FmllrAdaptationManager::process(LargeVocabResultPayloadPtr payload) {
  // Comes before any adaptation work, so an exception below is raised only after the result has
  // been passed on.
  publish(payload);
  RAVIX_ASSERT(payload);
  const LargeVocabResultPayload& decoderData = *payload;
  // utteranceStats() looks up alignment[i] for the frames it uses, so the two lists must run in
  // step.
  if (decoderData.featureVectors.size() != decoderData.alignment.size())
    assertionFailed("decoderData.featureVectors.size() == decoderData.alignment.size()", kFramesAssertLine);
  kaldi::Matrix<float> transform;
  kaldi::Matrix<float> oldTransform;
  float weight0 = 0.0f;
  boost::shared_ptr<kaldi::AffineXformStats> previous;
  float lastUpdateCount = 0.0f;
  kaldi::Matrix<float> globalNoVtln;
  {
    // Copies are taken so that the slow estimation below runs without the lock and readers of the
    // state need not wait for it.
    std::lock_guard<std::mutex> lock(stateMutex);
    transform = currentTransform_;
    oldTransform = state_.fmllrTransform;
    weight0 = state_.interpolationWeight;
    previous = state_.stats;
    lastUpdateCount = static_cast<float>(state_.lastUpdateCount);
    globalNoVtln = globalTransformNoVtln;
  }
  const boost::shared_ptr<kaldi::AffineXformStats> utterance = utteranceStats(decoderData, transform);
  const boost::shared_ptr<kaldi::AffineXformStats> total = longTermStats(*previous, *utterance);
  const double betaU = utterance->beta_;
  const double betaT = total->beta_;

  // Which update, and whether the data grew enough for one.
  const auto n = static_cast<int64_t>(betaT);
  // The first type whose threshold is reached wins, from full down to offset. With thresholds 500,
  // 100 and 20, a count of 130 gives "diag"; below 20 the type stays "none" and no estimation
  // runs.
  std::string type = "none";
  float minCount = 0.0f;
  if (params.minFullTransFrames >= 0 && n >= params.minFullTransFrames) {
    type = "full";
    minCount = params.minFullTransFrames;
  } else if (params.minDiagTransFrames >= 0 && n >= params.minDiagTransFrames) {
    type = "diag";
    minCount = params.minDiagTransFrames;
  } else if (params.minOffsetTransFrames >= 0 && n >= params.minOffsetTransFrames) {
    type = "offset";
    minCount = params.minOffsetTransFrames;
  }
  const float delta = static_cast<float>(betaT) - lastUpdateCount;
  const float pct = params.minPctNewFramesForTransUpdate;
  const float num = params.minNumNewFramesForTransUpdate;
  // Nothing happens without new data. Diagonal and offset updates then go ahead at once, while a
  // full one must also pass a growth test, unless it is the first or both tests are disabled. From
  // 1000 to 1500 frames the growth is 0.5, enough for a pct of 0.5. Testing lastUpdateCount <= 0
  // earlier keeps zero out of the division.
  const bool update = delta > 0 && (type == "diag" || type == "offset" || lastUpdateCount <= 0 ||
                                    (pct < 0 && num < 0) || (pct >= 0 && delta / lastUpdateCount >= pct) ||
                                    (num >= 0 && delta >= num));

  // Update() refines this matrix in place, so estimation continues from the last speaker transform
  // where there is one.
  kaldi::Matrix<float> speaker = valid(oldTransform) ? oldTransform : unit();
  float resultCount = lastUpdateCount;
  if (update && total->beta_ != 0.0) {
    kaldi::FmllrDiagGmmAccs accs;
    // Only the base part is assigned: the stored record is the plain statistics, while Update()
    // belongs to the derived accumulator.
    static_cast<kaldi::AffineXformStats&>(accs) = *total;
    kaldi::FmllrOptions options;
    options.update_type = type;
    options.min_count = minCount;
    options.num_iters = params.numInnerIterations;
    float improvement = 0.0f;
    if (type != "none") accs.Update(options, &speaker, &improvement, nullptr);
    // Without an improvement the old count stays, so growth is still measured from the last update
    // that helped.
    if (improvement != 0.0f) resultCount = static_cast<float>(betaT);
  }

  float weight = weight0;
  if (betaU != 0.0) {
    float rate = params.interpWeightUpdateRate;
    if (betaU < params.interpWeightUttMinFrames) {
      // Short utterances move the weight less, by the square of their share: 50 frames of a
      // minimum of 100 turn a rate of 0.2 into 0.05. The enclosing test implies a positive
      // minimum, so the divisor is not zero.
      const float share = static_cast<float>(betaU) / params.interpWeightUttMinFrames;
      rate *= share * share;
    }
    if (rate > 0.0f) {
      const kaldi::Matrix<float> global = valid(globalNoVtln) ? globalNoVtln : unit();
      // The old transform is scored, not the re-estimated `speaker`, which may already have been
      // fitted to this very utterance.
      const float best = searchWeight(oldTransform, global, *utterance);
      // Goes part of the way to the best value: from 0.5 towards 0.9 at rate 0.05 gives 0.52.
      weight = weight0 + rate * (best - weight0);
    }
  }

  {
    std::lock_guard<std::mutex> lock(stateMutex);
    state_.stats = total;
    state_.fmllrTransform = speaker;
    // A unit matrix makes install() treat VTLN as inactive and choose globalTransformNoVtln.
    state_.vtlnTransform = unit();
    state_.interpolationWeight = weight;
    state_.lastUpdateCount = resultCount;
  }
  install();
}

void FmllrAdaptationManager::install() {
  kaldi::Matrix<float> final;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The weight may come from a restored blob, so it is limited to [0, 1] before use.
    const float u = std::min(1.0f, std::max(0.0f, state_.interpolationWeight));
    const bool speakerValid = valid(state_.fmllrTransform);
    const bool globalUsable = valid(globalTransformWithVtln);
    const bool vtlnActive = valid(state_.vtlnTransform) && !state_.vtlnTransform.IsUnit();
    const kaldi::Matrix<float>& chosen = vtlnActive ? globalTransformWithVtln : globalTransformNoVtln;
    if (!speakerValid && !globalUsable) {
      final = unit();
    } else if (speakerValid && !globalUsable) {
      final = state_.fmllrTransform;
    } else if (!speakerValid) {
      final = chosen;
    } else {
      // u is the speaker's share: 0.8 mixes 0.8 of the speaker transform with 0.2 of the global
      // one. If the chosen global matrix is empty, the speaker transform is used alone.
      interpolateTransforms(final, state_.fmllrTransform, chosen, u, 1.0f - u);
    }
  }
  // The statistics of later results are built through this transform, and
  // the front end takes only D × (D + 1): another shape is not installed.
  if (!valid(final)) return;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    currentTransform_ = final;
  }
  // Runs after the lock is released, so the front end is not called under stateMutex. The pointer
  // is null when the chain has no processor named kAffineName; learning then continues without
  // changing the features.
  if (!final.IsUnit() && affineTransformProcessor) affineTransformProcessor->setTransform(final);
}

void FmllrAdaptationManager::getState(std::vector<uint8_t>& blob) {
  BlobOStream stream(blob);
  {
    // The inner scope destroys the archive before the flush, so whatever it writes on closing also
    // reaches the blob.
    boost::archive::binary_oarchive ar(stream);
    std::lock_guard<std::mutex> lock(stateMutex);
    saveAdaptationData(ar, state_);
  }
  stream.flush();
}

void FmllrAdaptationManager::setState(const std::vector<uint8_t>& blob) {
  checkArchiveSignature(blob);
  // Parsing fills this local record and state_ is replaced only afterwards, so an exception while
  // loading leaves the manager as it was.
  PerUttAdaptationData restored;
  restored.stats = boost::make_shared<kaldi::AffineXformStats>();
  {
    BlobIStream stream(blob);
    boost::archive::binary_iarchive ar(stream);
    loadAdaptationData(ar, restored);
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    state_ = std::move(restored);
  }
  install();
}

PerUttAdaptationData FmllrAdaptationManager::state() const {
  // process() swaps in a new statistics object and does not edit the old one, so a copy taken here
  // keeps its values.
  std::lock_guard<std::mutex> lock(stateMutex);
  return state_;
}

kaldi::Matrix<float> FmllrAdaptationManager::currentTransform() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return currentTransform_;
}

void createFmllrAdaptationManager(boost::shared_ptr<FmllrAdaptationManager>& out, const FrontendChain& chain,
                                  std::shared_ptr<RecognitionContext> context, const FmllrAdaptationConfig& config,
                                  boost::shared_ptr<AdaptationAcousticModelsInterface> acousticModel,
                                  boost::shared_ptr<Id2phone> id2phone) {
  if (config.affineTransformPath.empty()) throw std::logic_error("AdaptationManager requires AffineTransform");
  if (config.phoneSymbolsPath.empty()) throw std::logic_error("AdaptationManager requires phone_syms_filepath");
  const auto& adaptationAcousticModel = acousticModel;
  if (!adaptationAcousticModel) assertionFailed("adaptationAcousticModel", kModelAssertLine);
  // Within this range the weight update in process() lands between the old weight and the best one
  // and cannot overshoot.
  if (config.interpWeightUpdateRate < 0.0f || config.interpWeightUpdateRate > 1.0f)
    throw std::invalid_argument("interpWeightUpdateRate must be within [0, 1]");
  const kaldi::Matrix<float> affine = readKaldiMatrixFile(config.affineTransformPath);
  const int32_t dimension = affine.NumRows();

  CmllrParams params;
  params.minFullTransFrames = config.minFullTransFrames;
  params.minDiagTransFrames = config.minDiagTransFrames;
  params.minOffsetTransFrames = config.minOffsetTransFrames;
  params.numInnerIterations = config.numInnerIterations;
  params.accStatDecayParam = config.accStatDecayParam;
  params.accStatDecayMinFrames = config.accStatDecayMinFrames;
  // 50 becomes 0.5, and the disabling −1 becomes −0.01, which is still negative and so still
  // disables the test.
  params.minPctNewFramesForTransUpdate = static_cast<float>(config.minPctAsIntNewFramesForTransUpdate) / kPercent;
  params.minNumNewFramesForTransUpdate = config.minNumNewFramesForTransUpdate;
  params.interpWeightUttMinFrames = config.interpWeightUttMinFrames;
  params.interpWeightUpdateRate = config.interpWeightUpdateRate;
  readTransitionModel(params.transitionModel, config.transitionModelPath);
  params.acousticModel = acousticModel;

  kaldi::Matrix<float> withVtln, noVtln;
  if (!config.globalCmllrWithVtlnTransformFile.empty())
    withVtln = readTransformFile(config.globalCmllrWithVtlnTransformFile, dimension);
  if (!config.globalCmllrNoVtlnTransformFile.empty())
    noVtln = readTransformFile(config.globalCmllrNoVtlnTransformFile, dimension);

  boost::shared_ptr<AffineTransformProcessor<float>> frontEnd;
  const auto named = std::find_if(chain.begin(), chain.end(), [](const auto& e) { return e.first == kAffineName; });
  // A chain without this entry is accepted and leaves frontEnd null, which install() checks for.
  if (named != chain.end()) {
    auto* processor = dynamic_cast<FrontendProcessor*>(named->second.get());
    if (!processor)
      throw std::logic_error(std::string("The requested processor ") + kAffineName + " has an unexpected type.");
    frontEnd = boost::dynamic_pointer_cast<AffineTransformProcessor<float>>(named->second);
  }
  out = boost::make_shared<FmllrAdaptationManager>(std::move(context), config, std::move(params), dimension, affine,
                                                   std::move(withVtln), std::move(noVtln), frontEnd,
                                                   std::move(id2phone));
}

}  // namespace ravix
