// The n-gram language-model adapters and the cost-subtraction model.
#include <cmath>
#include <limits>

#include "ravix/decoder/ngram_lm_adapters.h"
#include "ravix/decoder/walked_lm.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// Passed with the two numbers below to throwRuntimeErrorAt when a model pointer is null. The
// numbers are fixed constants, so moving the checks within this file does not change the location
// that gets reported.
constexpr const char kRavixConstNgramBigLmSource[] = "decoder/ravix_const_ngram_big_lm";
constexpr int kBigLmLine = 148;
constexpr int kSmallLmLine = 149;
// Only a size hint for the pair map, which grows past it as new pairs turn up.
constexpr size_t kInitialStateIdBuckets = 32;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The hash-quantised model's arrays: labels, arcs, hashes, states.
constexpr size_t kHashQuantStateArray = 3;

// Compile-time settings for WalkedLm. The members are static, so the template reads them from the
// type and no object is made. Having one struct per model also gives each adapter its own name.
struct NgramKind {
  static const char* kindName() { return "Ravix-ngram-lm"; }
  static constexpr bool kRetainsStates = false;
};

struct HashQuantKind {
  static const char* kindName() { return "Ravix-hash-quant-lm"; }
  static constexpr bool kRetainsStates = false;
};

// Records a failure as a child of the description instead of throwing, so describing can go on and
// the text shows up in the result. It returns void, which lets callers write "return
// addError(...)" as an early exit.
void addError(fst::StateDescription* description, const std::string& text) {
  description->AddChild(fst::ErrorMessageSDAT::instance(), text);
}

}  // namespace

boost::shared_ptr<LanguageModel> makeNgramLanguageModel(std::shared_ptr<RavixNgramLm> model,
                                                       const fst::RavixNgramFst& fst) {
  const int32_t start = static_cast<int32_t>(fst.Start());
  // An fst with no states counts as single too, not just one with exactly one state.
  const bool single = fst.NumStates() < 2;
  return makeLanguageModel(
      std::make_unique<WalkedLm<RavixNgramLm, NgramKind>>(std::move(model), start, single));
}

boost::shared_ptr<LanguageModel> makeHashQuantLanguageModel(std::shared_ptr<RavixHashQuantLm> model,
                                                           const HashNgramQuantLm& data) {
  // The header's first count is the start state; the state array holds
  // one record of the header's record width per state.
  const int32_t start = static_cast<int32_t>(data.counts[0]);
  const uint32_t recordBits = data.extraBytes[0];
  const auto& stateArray = data.arrays[kHashQuantStateArray];
  // A null array or a zero record width yields 0 states, which also avoids dividing by zero.
  // Leftover bits are dropped: 200 bits at 64 per record give 3 states.
  const uint64_t states = stateArray && recordBits > 0 ? stateArray->bitCount() / recordBits : 0;
  const bool single = states < 2;
  return makeLanguageModel(std::make_unique<WalkedLm<RavixHashQuantLm, HashQuantKind>>(
      std::move(model), start, single));
}

// The function-local static is built on the first call, and every later call returns the same
// object.
const CostSubtractionLmBigLmSDAT& CostSubtractionLmBigLmSDAT::instance() {
  static const CostSubtractionLmBigLmSDAT kInstance;
  return kInstance;
}

const std::string& CostSubtractionLmBigLmSDAT::name() const {
  static const std::string kName = "CostSubtractionLmBigLm";
  return kName;
}

const std::string& CostSubtractionLmBigLmSDAT::separator() const {
  // The sign in the tag matches the model's part in the difference: the big model's cost is added
  // here, while the small model's tag carries the minus.
  static const std::string kTag = "@+";
  return kTag;
}

const CostSubtractionLmSmallLmSDAT& CostSubtractionLmSmallLmSDAT::instance() {
  static const CostSubtractionLmSmallLmSDAT kInstance;
  return kInstance;
}

const std::string& CostSubtractionLmSmallLmSDAT::name() const {
  static const std::string kName = "CostSubtractionLmSmallLm";
  return kName;
}

const std::string& CostSubtractionLmSmallLmSDAT::separator() const {
  static const std::string kTag = "@-";
  return kTag;
}

template <class Big, class Small>
RavixCostSubtractionLm<Big, Small>::RavixCostSubtractionLm(std::shared_ptr<Big> big, std::shared_ptr<Small> small,
                                                           int32_t backoffLabel, int32_t bigStart, int32_t smallStart,
                                                           bool singleState)
    : bigLm(std::move(big)),
      smallLm(std::move(small)),
      mBackoffLabel(backoffLabel),
      mStateIds(kInitialStateIdBuckets),
      mSingleState(singleState) {
  // Both pointers are checked before any member uses them, since later calls dereference them
  // without a test.
  if (!bigLm) throwRuntimeErrorAt("assertion \"!!bigLm\" failed", kRavixConstNgramBigLmSource, kBigLmLine);
  if (!smallLm) throwRuntimeErrorAt("assertion \"!!smallLm\" failed", kRavixConstNgramBigLmSource, kSmallLmLine);
  // The map needs its empty key before any lookup or insertion, so this has to stay ahead of the
  // first idOf call.
  mStateIds.set_empty_key(Pair(-1, -1));
  // (-1, -1) is the map's empty key; a pair of two failed models is kept
  // apart from the map.
  mStartState = idOf(Pair(bigStart, smallStart));
  // mCurrentPair caches the table entry of mCurrentState. The two must change together, as they do
  // here and in setState.
  mCurrentState = mStartState;
  mCurrentPair = mStateTable[mStartState];
}

// Gives each distinct pair of model states one id, its index in mStateTable. Entries are only
// appended here, so an id stays valid once handed out.
template <class Big, class Small>
int32_t RavixCostSubtractionLm<Big, Small>::idOf(const Pair& pair) {
  if (pair == Pair(-1, -1)) {
    // The map cannot hold its own empty key, so this pair is found by scanning the table and is
    // added at most once.
    for (size_t k = 0; k < mStateTable.size(); ++k) {
      if (mStateTable[k] == pair) return static_cast<int32_t>(k);
    }
    mStateTable.push_back(pair);
    return static_cast<int32_t>(mStateTable.size() - 1);
  }
  const auto found = mStateIds.find(pair);
  if (found != mStateIds.end()) return found->second;
  // The id is the table size before the append: with pairs 0 to 4 stored, a new pair gets 5 and
  // lands at index 5.
  const int32_t id = static_cast<int32_t>(mStateTable.size());
  mStateIds[pair] = id;
  mStateTable.push_back(pair);
  return id;
}

template <class Big, class Small>
rescore::Transition RavixCostSubtractionLm<Big, Small>::step(TrivialTransitionDescriber& lm, int32_t state,
                                                             int32_t label) {
  const LmTransition t = transitionFrom(lm, state, label);
  return {t.cost, t.nextState, t.label};
}

// The state must be an id from idOf, as the table is indexed without a check.
template <class Big, class Small>
float RavixCostSubtractionLm<Big, Small>::getFinal(int32_t state) {
  const Pair& pair = mStateTable[state];
  const float big = bigLm->finalCost(pair.first);
  const float small = smallLm->finalCost(pair.second);
  // Without this test two infinite costs would subtract to NaN, and a finite big cost minus an
  // infinite small one would give minus infinity, which would rank as the best cost of all.
  if (std::isinf(big) || std::isinf(small)) return kInfinity;
  return big - small;
}

template <class Big, class Small>
void RavixCostSubtractionLm<Big, Small>::setState(int32_t state) {
  mCurrentState = state;
  mCurrentPair = mStateTable[state];
}

// Computes the step from the current pair but does not move there; the caller passes the returned
// id to setState to advance. The call can still add a state through idOf.
template <class Big, class Small>
rescore::Transition RavixCostSubtractionLm<Big, Small>::getTransition(int32_t label) {
  const auto [b, s] = mCurrentPair;
  const rescore::Transition small = step(*smallLm, s, label);
  // On the backoff label only the small model moves, and the output label is 0. From pair (4, 7),
  // a small step to 2 at cost 0.3 gives cost -0.3 and pair (4, 2).
  if (label == mBackoffLabel) return {-small.cost, idOf(Pair(b, small.nextState)), 0};
  const rescore::Transition big = step(*bigLm, b, label);
  // Both models consume the word: costs 2.0 and 0.5 give 1.5.
  return {big.cost - small.cost, idOf(Pair(big.nextState, small.nextState)), label};
}

template <class Big, class Small>
BatchQueryResult RavixCostSubtractionLm<Big, Small>::batchQuery(const BatchQuery& batch) {
  BatchQueryResult result;
  for (const TransitionQuery& query : batch.transitionQueries) {
    // This overwrites the current state, so after the batch the model stands at the last query's
    // state rather than where it was before.
    setState(query.state);
    // Results go into one flat list in query order: with queries of 2 and 3 words, the second
    // query's results start at index 2.
    for (const int32_t word : query.words) result.transitionResults.push_back(getTransition(word));
  }
  for (const int32_t state : batch.finalCostQueries) result.finalCosts.push_back(getFinal(state));
  return result;
}

template <class Big, class Small>
void RavixCostSubtractionLm<Big, Small>::describeState(int32_t state, const fst::SymbolTable* symbols,
                                                       fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  Pair pair(-1, -1);
  // State -1 skips the lookup and leaves both halves at -1, so each model describes its own failed
  // state.
  if (state != -1) {
    if (!known(state)) return addError(description, "<RavixCostSubtractionLm: state ID not found!>");
    pair = mStateTable[state];
  }
  fst::StateDescription& big = description->AddChild(CostSubtractionLmBigLmSDAT::instance());
  bigLm->describeState(pair.first, symbols, &big, knownFinal);
  fst::StateDescription& small = description->AddChild(CostSubtractionLmSmallLmSDAT::instance());
  smallLm->describeState(pair.second, symbols, &small, knownFinal);
  const fst::OptionalWeight& bigFinal = big.FinalWeight();
  const fst::OptionalWeight& smallFinal = small.FinalWeight();
  // Absent outranks conflict, and conflict outranks a value. A big value with a small conflict
  // gives conflict; a big conflict with an absent small one gives absent.
  fst::OptionalWeight::Kind status = bigFinal.kind;
  if (status == fst::OptionalWeight::kValue) status = smallFinal.kind;
  if (status == fst::OptionalWeight::kConflict && smallFinal.kind == fst::OptionalWeight::kAbsent) {
    status = fst::OptionalWeight::kAbsent;
  }
  // Keeps an infinite operand from turning the difference into NaN or minus infinity.
  const bool infinite = std::isinf(bigFinal.value) || std::isinf(smallFinal.value);
  description->FinalWeight() = {status, infinite ? kInfinity : bigFinal.value - smallFinal.value};
}

// On entry, targets holds the big model's target description at index 0 and the small model's at
// index 1. The combined description replaces index 0.
template <class Big, class Small>
void RavixCostSubtractionLm<Big, Small>::describeTransition(int32_t source, const fst::StateDescription*,
                                                            int32_t label, int32_t target,
                                                            std::vector<fst::StateDescription>* targets,
                                                            const fst::SymbolTable* symbols) {
  if (targets == nullptr) return;
  // Ensures there is an element to carry an error text, even when the caller passed an empty list.
  if (targets->empty()) targets->emplace_back();
  fst::StateDescription& out = targets->front();
  if (!known(source)) return addError(&out, "<RavixCostSubtractionLm: source state ID not found!>");
  if (!known(target)) return addError(&out, "<RavixCostSubtractionLm: target state ID not found!>");
  if (targets->size() < 2) return addError(&out, "<RavixCostSubtractionLm: too few target descriptions!>");
  const Pair from = mStateTable[source];
  const Pair to = mStateTable[target];
  // These must be copies taken before the Clear below, because out is the same object as element
  // 0.
  const fst::StateDescription bigTarget = (*targets)[0];
  const fst::StateDescription smallTarget = (*targets)[1];
  out.Clear();
  fst::StateDescription& big = out.AddChild(CostSubtractionLmBigLmSDAT::instance());
  // Here the big model stayed where it was, so it has no step to describe and only its target's
  // structure is carried over.
  if (label == mBackoffLabel && to.first == from.first) {
    big.CopyStructure(bigTarget);
  } else {
    std::vector<fst::StateDescription> described{bigTarget};
    bigLm->describeTransition(from.first, nullptr, label, to.first, &described, symbols);
    big = described.back();
  }
  fst::StateDescription& small = out.AddChild(CostSubtractionLmSmallLmSDAT::instance());
  std::vector<fst::StateDescription> described{smallTarget};
  smallLm->describeTransition(from.second, nullptr, label, to.second, &described, symbols);
  small = described.back();
  // Same sign rule as in getTransition, applied to the weights each model put in its own
  // description.
  out.Weight() = big.Weight() - small.Weight();
}

// The member templates are defined in this source file, so a further pairing of models needs its
// own instantiation here.
template class RavixCostSubtractionLm<RavixNgramLm, RavixNgramLm>;

}  // namespace ravix
