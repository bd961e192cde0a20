#include "ravix/decoder/large_vocab_result_combiner.h"

#include <boost/make_shared.hpp>
#include <string>

#include "fst/adapt/openfst.h"
#include "kaldi/lat/lattice-functions.h"
#include "ravix/decoder/decoder_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/metrics_timeline_scope.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Lattice = kaldi::CompactLattice;
using LatticePtr = boost::shared_ptr<Lattice>;

constexpr int kPreview = 0;
constexpr const char kCombinationStage[] = "lattice_combination";

template <typename V>
void expectSame(const char* first, const char* second, V reference, V value, int32_t subunit) {
  if (reference == value) return;
  throw std::runtime_error(first + std::to_string(reference) + second + std::to_string(value) + " from subunit " +
                           std::to_string(subunit));
}

void checkBelongs(const LargeVocabResultPayload& reference, const LargeVocabResultPayload& q) {
  expectSame("Expect utterance ID ", " for all subunit results, but got utterance ID ", reference.utteranceIndex,
             q.utteranceIndex, q.mSubunitIndex);
  expectSame("Expect resultType=", " for all subunit results, but got resultType=",
             static_cast<int32_t>(reference.resultType), static_cast<int32_t>(q.resultType), q.mSubunitIndex);
  expectSame("Expect resultIndex=", " for all subunit results, but got resultIndex=", reference.resultIndex,
             q.resultIndex, q.mSubunitIndex);
  expectSame("Expect previewIndex=", " for all subunit results, but got previewIndex=", reference.previewIndex,
             q.previewIndex, q.mSubunitIndex);
}

void clearAll(const std::vector<LatticePtr>& lattices) {
  for (const auto& lattice : lattices) lattice->DeleteStates();
}

LatticePtr unionOf(const std::vector<LatticePtr>& lattices) {
  auto combined = boost::make_shared<Lattice>();
  if (lattices.empty()) return combined;
  *combined = *lattices.front();
  for (size_t i = 1; i < lattices.size(); ++i) fst::Union(combined.get(), *lattices[i]);
  fst::RmEpsilon(combined.get());
  return combined;
}

struct BestPath {
  Lattice path;
  kaldi::CompactLatticeWeight weight = kaldi::CompactLatticeWeight::One();
  std::vector<int32_t> words;
};

BestPath bestPathOf(const Lattice& lattice) {
  BestPath best;
  kaldi::CompactLatticeShortestPath(lattice, &best.path);
  std::vector<kaldi::CompactLatticeWeight> distances;
  fst::ShortestDistance(best.path, &distances, true);
  if (best.path.Start() != fst::kNoStateId && static_cast<size_t>(best.path.Start()) < distances.size()) {
    best.weight = distances[best.path.Start()];
  }
  // The path is linear: one arc out of every state but the last.
  for (auto state = best.path.Start(); state != fst::kNoStateId;) {
    fst::ArcIterator<Lattice> arcs(best.path, state);
    if (arcs.Done()) break;
    if (arcs.Value().olabel != 0) best.words.push_back(arcs.Value().olabel);
    state = arcs.Value().nextstate;
  }
  return best;
}

}  // namespace

LargeVocabResultCombiner::LargeVocabResultCombiner(std::shared_ptr<RecognitionContext> context,
                                                   const RavixRecognitionFrameModel& frameModel,
                                                   boost::shared_ptr<const kaldi::TransitionModel> transitionModel)
    : Processor(kName, std::move(context)), mFrameModel(frameModel), mTransitionModel(std::move(transitionModel)) {}

LargeVocabResultCombiner::~LargeVocabResultCombiner() = default;

void LargeVocabResultCombiner::process(std::vector<LargeVocabResultPayloadPtr> group) {
  auto combined = combine(group);
  if (combined) publish(combined);
}

LargeVocabResultPayloadPtr LargeVocabResultCombiner::combine(const std::vector<LargeVocabResultPayloadPtr>& group) const {
  RAVIX_ASSERT(!group.empty());
  const LargeVocabResultPayload& reference = *group.back();
  std::vector<LatticePtr> finals;
  std::vector<LatticePtr> others;
  int32_t activeTokens = 0;
  for (const auto& q : group) {
    checkBelongs(reference, *q);
    if (q->lattice && q->lattice->Start() != fst::kNoStateId) (q->resultFlag ? finals : others).push_back(q->lattice);
    activeTokens += q->averageActiveTokensPerFrame;
  }
  const bool final = !finals.empty();
  const auto& chosen = final ? finals : others;
  clearAll(final ? others : finals);

  const int kind = static_cast<int>(reference.resultType);
  MetricsTimelineScope combination(context_, kind != kPreview && context_ != nullptr, reference.utteranceIndex,
                                   reference.resultIndex, kCombinationStage);
  LatticePtr lattice = unionOf(chosen);
  util::logMessage(util::LOG_DEBUG, "Combined " + std::to_string(chosen.size()) + " lattices");
  clearAll(chosen);
  combination.end();

  if (lattice->Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_ERROR, "Combined result lattice is empty, abandoning the recognition without emitting a result");
    return nullptr;
  }
  BestPath best = bestPathOf(*lattice);
  if (kind == kPreview) *lattice = best.path;

  auto result = boost::make_shared<LargeVocabResultPayload>(reference);
  result->lattice = lattice;
  result->resultFlag = final;
  result->averageActiveTokensPerFrame = activeTokens;
  result->bestPathCosts.graphCost = best.weight.Weight().Value1();
  result->bestPathCosts.acousticCost = best.weight.Weight().Value2();
  result->alignment = best.weight.String();
  result->phoneSequence.clear();
  if (mTransitionModel) result->phoneSequence = transitionIdsToPhones(*mTransitionModel, result->alignment);
  result->oneBestWords = std::move(best.words);
  result->mTrellis.reset();
  result->mOnlineDet.reset();
  util::logMessage(util::LOG_DEBUG, "Publishing combined result payload of " + std::to_string(group.size()) + " subunits");
  if (!final) util::logMessage(util::LOG_INFO, "Combined result payload is non-final");
  return result;
}

}  // namespace ravix
