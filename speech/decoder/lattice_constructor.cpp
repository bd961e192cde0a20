/*
 * Builds the deliverable parts of one decoding result: best-path costs, alignment, phone sequence
 * and a compact lattice. A payload enters through process, and its trellis and determiniser are
 * parked in members. The best path is traced first, since the trace needs both of them, then the
 * determiniser is finalised and written out as a lattice. The same payload is filled in and
 * published last, so receivers see it complete.
 */
#include "ravix/decoder/lattice_constructor.h"

#include <boost/make_shared.hpp>
#include <sstream>

#include "ravix/decoder/decoder_utils.h"
#include "ravix/decoder/lattice_decoder_events.h"
#include "ravix/decoder/online_determinizer.h"
#include "ravix/decoder/trellis.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// A preview goes without stage timers, score report and final costs. A speculative result is
// treated like the other kinds here, apart from the index added to its log text.
constexpr int kPreview = 0;
constexpr int kSpeculative = 1;

void failConstruction(const std::string& condition) { RAVIX_THROW_AT("assertion \"" + condition + "\" failed"); }

}  // namespace

LatticeConstructionProcessor::LatticeConstructionProcessor(
    std::shared_ptr<RecognitionContext> context, const kaldi::LatticeFasterDecoderConfig& decoderOptions,
    boost::shared_ptr<const kaldi::TransitionModel> transitionModel, const RavixRecognitionFrameModel& frameModel,
    bool removePhones, int32_t subunitIndex, std::shared_ptr<const ID2TokenMap> nbestSource, int32_t nbestCount,
    bool abandonOnEmptyLattice)
    : Processor(kName, std::move(context)),
      mDecoderOptions(decoderOptions),
      mTransitionModel(std::move(transitionModel)),
      mFrameModel(frameModel),
      mRemovePhones(removePhones),
      mSubunitIndex(subunitIndex),
      mNbestSource(std::move(nbestSource)),
      mNbestCount(nbestCount),
      mAbandonOnEmptyLattice(abandonOnEmptyLattice),
      mTraceStage("trellis_best_path_trace_subunit" + std::to_string(subunitIndex)),
      mConstructionStage("lattice_construction_subunit" + std::to_string(subunitIndex)) {}

LatticeConstructionProcessor::~LatticeConstructionProcessor() = default;

void LatticeConstructionProcessor::process(LargeVocabResultPayloadPtr payload) {
  // The trellis and the determiniser are held only while a result is
  // worked on, also when it fails.
  struct Release {
    LatticeConstructionProcessor& self;
    ~Release() {
      self.mTrellis.reset();
      self.mOnlineDet.reset();
    }
  } release{*this};
  processPayloadImpl(payload);
}

// The best token of the determiniser's final frame (with its final cost
// when those count) back through its backpointers: one input label per
// frame, the graph and language-model cost, and the acoustic cost without
// the frames' cost offsets.
LatticeConstructionProcessor::BestPath LatticeConstructionProcessor::traceBestPath(bool useFinalCosts) const {
  // The trace starts at the determiniser's final frame, which need not be the last frame of the
  // trellis.
  const uint32_t finalFrame = mOnlineDet->getFinalFrame();
  const auto bests = mTrellis->GetBestTokens(static_cast<int32_t>(finalFrame));
  // Without a token in bests.first the trace falls back to bests.second. With neither, the path
  // comes back without labels, which processPayloadImpl accepts only for zero decoded frames.
  const kaldi::Trellis::Token* tok = useFinalCosts && bests.first != nullptr ? bests.first : bests.second;
  BestPath best;
  if (tok == nullptr) return best;
  // final_cost counts only once final_cost_known is set; the decoder sets the two together in
  // finalCostOf.
  if (useFinalCosts && tok->final_cost_known) best.graphCost += tok->final_cost;
  std::vector<int32_t> reversed;
  // Each step goes to another token: more steps than tokens is a cycle.
  for (int64_t steps = static_cast<int64_t>(mTrellis->NumTokens()) + 1; tok->best_in_link != nullptr;
       tok = tok->backpointer) {
    if (--steps < 0 || tok->backpointer == nullptr) {
      throw std::runtime_error("Found cycle in shortest path through trellis.");
    }
    const kaldi::Trellis::ForwardLink& link = *tok->best_in_link;
    best.graphCost += link.graph_cost;
    best.acousticCost += link.acoustic_cost;
    // Epsilon links add their costs but no label. Labels are gathered from the last frame to the
    // first, hence the reversed copy below.
    if (link.ilabel != 0) reversed.push_back(link.ilabel);
  }
  best.inputLabels.assign(reversed.rbegin(), reversed.rend());
  // Acoustic costs on the links include the offset of their source frame. A path ending in frame 3
  // has sources 0, 1 and 2, so the total at index 2 comes off.
  if (finalFrame > 0) best.acousticCost -= mTrellis->GetTotalCostOffset(finalFrame - 1);
  return best;
}

void LatticeConstructionProcessor::reportScores(const LargeVocabResultPayload& payload, const BestPath& best) const {
  const int32_t frames = static_cast<int32_t>(payload.numFramesDecodedCurrentUtterance);
  std::string text = "Decoder::getResult";
  if (payload.resultType == kSpeculative) text += " speculative[" + std::to_string(payload.resultIndex) + "]";
  util::logMessage(util::LOG_INFO,
                   text + ": " + formatLogLikelihood(kaldi::LatticeWeight(best.graphCost, best.acousticCost), frames));
  // Without a context the scores are only logged.
  if (!context_) return;
  const uint64_t last = payload.lastFrameIndex;
  const uint64_t span = payload.numAudioFramesCurrentUtterance;
  // With last = 99 and span = 40 the first frame is 60. With last = 9 and span = 40 the unsigned
  // subtraction would wrap, so 0 is used.
  const uint64_t first = last + 1 >= span ? last + 1 - span : 0;
  context_->add(boost::shared_ptr<const MetaDataElement>(boost::make_shared<UtteranceDecoderScoreEvent>(
      first, last, payload.utteranceIndex, payload.resultIndex, mSubunitIndex, best.graphCost, best.acousticCost,
      payload.resultFlag)));
}

void LatticeConstructionProcessor::processPayloadImpl(const LargeVocabResultPayloadPtr& payload) {
  util::logMessage(util::LOG_DEBUG, "Beginning lattice construction");
  if (!payload->mTrellis) failConstruction("payload->mTrellis");
  mTrellis = payload->mTrellis;
  if (!payload->mOnlineDet) failConstruction("payload->mOnlineDet");
  mOnlineDet = payload->mOnlineDet;
  const int kind = static_cast<int>(payload->resultType);
  const bool stages = kind != kPreview;
  const float beam = mTrellis->LatticeBeam();
  // With a beam at or below kMinLatticeBeam the determiniser is not run and the lattice stays
  // empty. Costs and alignment are still delivered, unless mAbandonOnEmptyLattice drops the
  // result.
  const bool determinise = beam > kMinLatticeBeam;
  if (!determinise) {
    std::ostringstream text;
    text << "Outputting empty lattice on subunit " << mSubunitIndex << " (trellis beam is " << beam << ")";
    util::logMessage(util::LOG_DEBUG, text.str());
  }
  const bool useFinalCosts = kind != kPreview && payload->resultFlag;
  BestPath best;
  {
    ScopedStageTimer trace(context_, stages, payload->utteranceIndex, payload->resultIndex, mTraceStage);
    best = traceBestPath(useFinalCosts);
  }
  if (kind != kPreview) reportScores(*payload, best);
  // A path of 99 labels for 100 decoded frames stops here, before any field of the payload is
  // filled.
  if (best.inputLabels.size() != payload->numFramesDecodedCurrentUtterance) {
    failConstruction("inputLabels.size() == numFramesDecodedCurrentUtterance");
  }
  std::vector<int32_t> phones;
  if (mTransitionModel) phones = transitionIdsToPhones(*mTransitionModel, best.inputLabels);

  auto lattice = boost::make_shared<kaldi::CompactLattice>();
  ScopedStageTimer construction(context_, stages, payload->utteranceIndex, payload->resultIndex, mConstructionStage);
  if (determinise) {
    util::logMessage(util::LOG_INFO, "Starting determinization in subunit [" + std::to_string(mSubunitIndex) + "].");
    // The trace used the same useFinalCosts, so the lattice and the best-path costs agree on
    // whether final costs count.
    mOnlineDet->finalize(kind, useFinalCosts);
    mOnlineDet->writeLattice(lattice.get());
    // This declares determinism in the stored property bits without testing the arcs.
    lattice->SetProperties(fst::kIDeterministic | fst::kODeterministic,
                           fst::kIDeterministic | fst::kODeterministic);
    util::logMessage(util::LOG_INFO, "Finished determinization in subunit [" + std::to_string(mSubunitIndex) + "].");
  }
  // Only the processor's own references go here. The payload keeps its trellis through the n-best
  // step.
  mTrellis.reset();
  mOnlineDet.reset();
  if (lattice->Start() == fst::kNoStateId) {
    if (mAbandonOnEmptyLattice) {
      util::logMessage(util::LOG_ERROR,
                       "Generated lattice is empty, abandoning the recognition without emitting a result");
      return;
    }
    // A lone start state without arcs gives receivers a lattice that has a start. The warning is
    // kept for the case where determinisation ran and still produced nothing.
    lattice->SetStart(lattice->AddState());
    if (determinise) {
      util::logMessage(util::LOG_WARN, "Failed to generate lattice on subunit " + std::to_string(mSubunitIndex) +
                                           ", using empty lattice instead");
    }
  }
  payload->lattice = lattice;
  emitNbestListEvent(context_, payload, mNbestSource, getName(), mNbestCount);
  // Ending the stage here keeps the publishing time out of it; the timer would otherwise run until
  // the method returns.
  construction.end();
  payload->bestPathCosts.graphCost = best.graphCost;
  payload->bestPathCosts.acousticCost = best.acousticCost;
  payload->alignment = std::move(best.inputLabels);
  payload->phoneSequence = std::move(phones);
  payload->mSubunitIndex = mSubunitIndex;
  // Receivers of the payload should not keep the search's tokens alive through it.
  payload->mTrellis.reset();
  publish(payload);
}

}  // namespace ravix
