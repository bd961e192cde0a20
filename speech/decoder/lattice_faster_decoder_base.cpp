/*
 * Holds the decoder logic that does not depend on the kind of language model: choosing the
 * failsafe and session-end labels, resetting a search and reading statistics from the trellis. The
 * entropy and pause statistics weigh each token of a frame by exp(best - cost), so the cheapest
 * token weighs 1. Final costs are computed on demand by ReachedFinal and then read from the
 * tokens, so it has to run on a frame before the pause estimates. The graph and model lookups
 * behind them, FinalCost and PhoneLookaheadFinalCost, are implemented in LatticeFasterDecoderExt.
 */
#include "ravix/decoder/lattice_faster_decoder_base.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kaldi/base/kaldi-error.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"

namespace kaldi {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Where the frame checks report from: the source and lines their messages
// have always named.
const char* const kLatticeFasterDecoderBaseSource = "decoder/lattice_faster_decoder_base";
const char* const kSourceFile = "lattice_faster_decoder_base.cpp";
constexpr int kCostOffsetsLine = 174;
constexpr int kBackporchWarningLine = 276;
// How far the phone look-ahead walks: through epsilons and transition ids
// of the best token's own phone (1 each), never into another phone (100).
constexpr int32_t kPhoneLookaheadLimit = 99;

// Sum and weighted sum accumulated in double precision.
struct WeightedSum {
  double weights = 0.0;
  double values = 0.0;
  void add(double weight, double value) {
    weights += weight;
    values += weight * value;
  }
  // Needs a nonzero sum of weights, which the caller has to test.
  float mean() const { return static_cast<float>(values / weights); }
};

// Returns infinity for an empty list.
float bestCostOf(const Trellis::Token* toks) {
  float best = kInfinity;
  for (const Trellis::Token* t = toks; t != nullptr; t = t->next) best = std::min(best, t->tot_cost);
  return best;
}

}  // namespace

LatticeFasterDecoderBase::LatticeFasterDecoderBase(const Fst* graph, const LatticeFasterDecoderConfig& options,
                                                   boost::shared_ptr<ravix::Id2phone> id2phone,
                                                   boost::shared_ptr<const TransitionModel> transitionModel,
                                                   int32_t emittingLabel)
    : mTrellis(boost::make_shared<Trellis>(options.lattice_beam)),
      mFst(graph),
      mConfig(options),
      mCurrentBeam(options.beam),
      mId2phone(std::move(id2phone)),
      mTransitionModel(std::move(transitionModel)),
      mFailsafeEmittingLabel(emittingLabel) {
  // A nonzero emittingLabel is kept as the failsafe label. With 0 the scan has to find one and
  // throws if it can't, so no decoder exists without a failsafe label.
  scanLabels(emittingLabel);
}

LatticeFasterDecoderBase::~LatticeFasterDecoderBase() = default;

int32_t LatticeFasterDecoderBase::phoneOf(int32_t transitionId) const {
  return mTransitionModel ? mTransitionModel->TransitionIdToPhone(transitionId) : transitionId;
}

// Settles both labels in one pass over the ids. The failsafe label, unless given, is the first id
// whose phone is in the table; the session-end label is the first id whose phone is blankId(), or
// the failsafe label if there is none.
void LatticeFasterDecoderBase::scanLabels(int32_t emittingLabel) {
  const char* const noLabel = "Could not find nonspeech transition ID to assign as failsafe emitting label";
  // Without a phone table there is nothing to search, so the given label serves both purposes.
  if (!mId2phone) {
    if (emittingLabel == 0) throw std::runtime_error(noLabel);
    mSessionEndLabel = emittingLabel;
    return;
  }
  const int32_t designated = mId2phone->blankId();
  // Without a transition model every id is its own phone: no id past the
  // table's largest phone can match, so the scan ends there.
  int64_t last = std::numeric_limits<int32_t>::max();
  if (mTransitionModel) {
    last = mTransitionModel->NumTransitionIds();
  } else if (!mId2phone->phones().empty()) {
    // The designated phone may lie outside the table: with a largest phone of 40 and a designated
    // one of 55, the scan runs to 55.
    last = std::min<int64_t>(last, std::max<int64_t>(mId2phone->phones().rbegin()->first, designated));
  } else {
    last = std::max<int32_t>(designated, 0);
  }
  bool sessionEndFound = false;
  // The counter is 64 bits wide because last can be the largest int32_t, where a 32-bit increment
  // would overflow. Id 0 is epsilon and is left out.
  for (int64_t id = 1; id <= last; ++id) {
    const int32_t i = static_cast<int32_t>(id);
    const int32_t phone = phoneOf(i);
    if (mFailsafeEmittingLabel == 0 && mId2phone->contains(phone)) mFailsafeEmittingLabel = i;
    if (!sessionEndFound && phone == designated) {
      mSessionEndLabel = i;
      sessionEndFound = true;
    }
    if (sessionEndFound && mFailsafeEmittingLabel != 0) return;
  }
  if (mFailsafeEmittingLabel == 0) throw std::runtime_error(noLabel);
  if (!sessionEndFound) mSessionEndLabel = mFailsafeEmittingLabel;
}

void LatticeFasterDecoderBase::ResetSearch() {
  // A new trellis is made instead of emptying the old one, so whoever still shares the old one
  // keeps its tokens.
  mTrellis = boost::make_shared<Trellis>(mConfig.lattice_beam);
  mFailsafeWarningLogged = false;
  mMaxActiveCutoffFrames = 0;
  mMaxActiveExceededFrames = 0;
  mEmittingLmLookups = 0;
  mNonemittingCount = 0;
  // Both queues hold pointers to tokens of the old trellis and have to be emptied along with it.
  mEmittingToksQueue.clear();
  mNonEmittingToksQueue.clear();
}

// Throws for a frame outside the trellis. A valid frame without tokens gives null, which the
// callers' loops treat as an empty list.
Trellis::Token* LatticeFasterDecoderBase::tokensOf(int32_t frame) const {
  if (frame < 0 || static_cast<size_t>(frame) >= mTrellis->NumFrames()) {
    ravix::throwRuntimeErrorAt("assertion \"frame >= 0 && frame < active_toks_.size()\" failed",
                               kLatticeFasterDecoderBaseSource, __LINE__);
  }
  return mTrellis->ActiveTokens()[static_cast<size_t>(frame)].toks;
}

// Asks the graph and the language model once per token and keeps the answer in the token.
float LatticeFasterDecoderBase::finalCostOf(Token& token) {
  if (!token.final_cost_known) {
    token.final_cost = FinalCost(graphStateOf(token), lmStateOf(token));
    token.final_cost_known = true;
  }
  return token.final_cost;
}

bool LatticeFasterDecoderBase::ReachedFinal(bool useGivenFrame, int32_t frame) {
  // An empty trellis gives frame -1, which tokensOf refuses.
  if (!useGivenFrame) frame = static_cast<int32_t>(mTrellis->NumFrames()) - 1;
  bool reached = false;
  for (Token* t = tokensOf(frame); t != nullptr; t = t->next) {
    // The loop goes on after a hit because it also fills final_cost for the whole frame, which the
    // pause estimates read.
    if (finalCostOf(*t) != kInfinity) reached = true;
  }
  return reached;
}

// With p = w / W and w = exp(best - cost), -log p is cost - best + log W, and the entropy is the
// mean of that. One token gives 0; two of equal cost give log 2, about 0.69.
float LatticeFasterDecoderBase::frameEntropy(int32_t frame) const {
  const Token* toks = tokensOf(frame);
  if (toks == nullptr) return 0.0f;
  const double best = bestCostOf(toks);
  WeightedSum sum;
  // Measuring costs from the best keeps the exponents at or below 0, so the terms can't overflow
  // and the best one can't vanish.
  for (const Token* t = toks; t != nullptr; t = t->next) sum.add(std::exp(best - t->tot_cost), t->tot_cost);
  return static_cast<float>(sum.values / sum.weights + std::log(sum.weights) - best);
}

float LatticeFasterDecoderBase::GetExpectedBackporchFrame(int32_t frame) const {
  const Token* toks = tokensOf(frame);
  for (const Token* t = toks; t != nullptr; t = t->next) {
    // One token without a known final cost makes the estimate 0, so ReachedFinal has to be called
    // on this frame first.
    if (!t->final_cost_known) return 0.0f;
  }
  const double best = bestCostOf(toks);
  WeightedSum finals;
  WeightedSum all;
  for (const Token* t = toks; t != nullptr; t = t->next) {
    if (t->final_cost != kInfinity) finals.add(std::exp(best - t->tot_cost - t->final_cost), t->backporch_frame);
    all.add(std::exp(best - t->tot_cost), t->backporch_frame);
  }
  // Final tokens decide when they carry any weight: two of equal total cost with counts 4 and 8
  // give 6. Otherwise the mean runs over all tokens.
  if (finals.weights != 0.0) return finals.mean();
  if (all.weights != 0.0) return all.mean();
  MessageLogger(LogSeverity::kWarning, "GetExpectedBackporchFrame", kSourceFile, kBackporchWarningLine)
      << "GetExpectedBackporchFrame denominator is zero in frame " << frame;
  return 0.0f;
}

boost::shared_ptr<ravix::SubunitEndPointFeatures> LatticeFasterDecoderBase::computeEndpointFeatures(int32_t frame) {
  // This call fills the final_cost fields that the sums below test.
  const bool reached = ReachedFinal(true, frame);
  Token* toks = tokensOf(frame);
  Token* bestToken = nullptr;
  for (Token* t = toks; t != nullptr; t = t->next) {
    if (bestToken == nullptr || t->tot_cost < bestToken->tot_cost) bestToken = t;
  }
  const double best = bestToken ? bestToken->tot_cost : 0.0;
  // s sums the weights and a the weighted pause counts. m takes only the tokens with a finite
  // final cost, and d only those whose two flags say that the contextual phrase was checked and
  // matched.
  double s = 0, a = 0, m = 0, d = 0;
  for (const Token* t = toks; t != nullptr; t = t->next) {
    const double w = std::exp(best - t->tot_cost);
    s += w;
    a += w * t->backporch_frame;
    if (t->final_cost != kInfinity) m += w * t->backporch_frame;
    if (t->carried_flags[0] != 0 && t->carried_flags[1] != 0) d += w * t->backporch_frame;
  }
  double o = m;
  // A final best token is already part of m. One that is not final is added to o if its last
  // label's phone is in the table and the look-ahead reaches a final state.
  if (bestToken && bestToken->final_cost == kInfinity && mTransitionModel && bestToken->best_in_label >= 1 &&
      mId2phone && mId2phone->contains(phoneOf(bestToken->best_in_label))) {
    // The cast keeps the low 32 bits, the graph state, so tokens that differ only in their
    // language-model state share the cached answer.
    const int32_t stateId = static_cast<int32_t>(bestToken->state);
    if (mPhoneLookaheadCache.first != stateId) {
      mPhoneLookaheadCache = {stateId, PhoneLookaheadFinalCost(graphStateOf(*bestToken), kPhoneLookaheadLimit,
                                                               phoneOf(bestToken->best_in_label))};
    }
    if (mPhoneLookaheadCache.second != kInfinity) o += bestToken->backporch_frame;  // its weight is 1
  }
  if (!(mTrellis->GetCostOffsets().size() >= static_cast<size_t>(frame))) {
    ravix::throwRuntimeErrorAt("assertion \"mTrellis->GetCostOffsets().size() >= frame\" failed",
                               kLatticeFasterDecoderBaseSource, kCostOffsetsLine);
  }
  const std::vector<float>& offsets = mTrellis->GetCostOffsets();
  const float offset = offsets.empty() ? 0.0f : mTrellis->GetTotalCostOffset(offsets.size() - 1);
  auto features = boost::make_shared<ravix::SubunitEndPointFeatures>();
  features->valid = true;
  features->bestTokNonSpeechCount = bestToken ? static_cast<int32_t>(bestToken->backporch_frame) : 0;
  features->reachedFinal = reached;
  features->logTotalCostOffset = offset;
  // Token costs contain the offsets, so the total is taken out: a cost of 2 with a total offset of
  // -50 gives 52.
  features->oneBestCost = static_cast<float>(best - offset);
  // The log term sums over competing paths: two equal tokens make the total about 0.69 lower than
  // the best cost.
  features->totalCost = static_cast<float>(best - offset - std::log(s));
  features->expectedPauseDuration = static_cast<float>(a / s);
  features->expectedFinalPauseDuration = static_cast<float>(m / s);
  features->expectedFinalPauseWithBestNSfinal = static_cast<float>(o / s);
  features->expectedFinalPauseWithContext = static_cast<float>(d / s);
  return features;
}

// Each phone is represented by its cheapest token, and the costs are then normalised so that the
// posteriors sum to 1. The result is indexed by phone id, with 0 for phones without a token, and
// is empty if no phones are known.
std::vector<float> LatticeFasterDecoderBase::computePhonePosteriors(int32_t frame) const {
  int32_t phones = 0;
  if (mTransitionModel && !mTransitionModel->GetPhones().empty()) {
    phones = mTransitionModel->GetPhones().back() + 1;
  } else if (mId2phone && !mId2phone->phones().empty()) {
    phones = mId2phone->phones().rbegin()->first + 1;
  }
  std::vector<float> costs(static_cast<size_t>(phones), kInfinity);
  for (const Token* t = tokensOf(frame); t != nullptr; t = t->next) {
    // A token whose best link is an epsilon has label 0 and names no phone.
    if (t->best_in_label <= 0) continue;
    const int32_t phone = phoneOf(t->best_in_label);
    if (phone < 0 || phone >= phones) continue;
    costs[static_cast<size_t>(phone)] = std::min(costs[static_cast<size_t>(phone)], t->tot_cost);
  }
  // The log-semiring sum of the phones' costs.
  double total = kInfinity;
  for (float c : costs) {
    if (c == kInfinity) continue;
    // Infinity marks a sum that has no term yet.
    if (total == kInfinity) {
      total = c;
      continue;
    }
    // The exponent is never positive, so it can't overflow. Costs 1 and 1 give 1 - 0.693 = 0.307,
    // and each phone then gets a posterior of 0.5.
    total = std::min<double>(total, c) - std::log1p(std::exp(-std::fabs(total - c)));
  }
  std::vector<float> posteriors(costs.size(), 0.0f);
  for (size_t p = 0; p < costs.size(); ++p) {
    if (costs[p] != kInfinity) posteriors[p] = static_cast<float>(std::exp(-(costs[p] - total)));
  }
  return posteriors;
}

}  // namespace kaldi
