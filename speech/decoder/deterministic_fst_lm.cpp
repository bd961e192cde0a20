/*
 * Answers language-model queries from an FST: after setState, a label yields a cost, a next state
 * and an output label. The constructor picks a subword, a surface or a plain sorted matcher and
 * may put a phi or rho matcher around it. State ids belong to the chosen matcher, so final costs
 * and descriptions go through that matcher and not straight to the FST. The matcher holds the
 * current state, so transition depends on the last setState, and batch queries move it too.
 */
#include "ravix/decoder/deterministic_fst_lm.h"

#include <cmath>

#include "ravix/decoder/reconcile_surface_matcher.h"
#include "ravix/decoder/rescoring_matchers.h"
#include "ravix/fstext/reconcile_fst.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

const char* const kDeterministicFstLmSource = "decoder/deterministic_fst_lm_inl";
constexpr int kSubwordConfigLine = 38;

using Matcher = fst::MatcherBase<fst::StdArc>;
using PhiOverHandle = fst::PhiMatcher<MatcherHandle>;
using RhoOverHandle = fst::RhoMatcher<MatcherHandle>;

// Under the phi or rho matcher as configured.
std::unique_ptr<Matcher> wrapFailure(const fst::StdFst& fst, std::unique_ptr<Matcher> inner,
                                     const DeterministicFstLmOptions& options) {
  // A label of -1 means not configured. The phi matcher follows a failure arc when a label has no
  // arc of its own; the rho matcher lets one arc stand for the labels that are left. OpenFst's
  // wrappers take ownership of the matcher pointer they are given, hence the bare new.
  if (options.phiLabel != -1) {
    return std::make_unique<PhiOverHandle>(fst, options.matchType, options.phiLabel, true, fst::MATCHER_REWRITE_AUTO,
                                           new MatcherHandle(std::move(inner)));
  }
  if (options.rhoLabel != -1) {
    return std::make_unique<RhoOverHandle>(fst, options.matchType, options.rhoLabel, fst::MATCHER_REWRITE_AUTO,
                                           new MatcherHandle(std::move(inner)));
  }
  return inner;
}

}  // namespace

const DeterministicFstLmSDAT& DeterministicFstLmSDAT::instance() {
  static const DeterministicFstLmSDAT kInstance;
  return kInstance;
}

const std::string& DeterministicFstLmSDAT::name() const {
  static const std::string kName = "DeterministicFstLm";
  return kName;
}

const std::string& DeterministicFstLmSDAT::separator() const {
  static const std::string kSymbol = "-DFST-";
  return kSymbol;
}

// The phi and rho templates need one concrete matcher type. This handle gives them that and
// forwards to whichever matcher it holds.
MatcherHandle::MatcherHandle(const fst::StdFst& fst, fst::MatchType matchType)
    : mInner(std::make_unique<fst::SortedMatcher<fst::StdFst>>(fst, matchType)) {}

// The inner matcher is copied as well, so a copied handle keeps its own position in the FST.
MatcherHandle::MatcherHandle(const MatcherHandle& other, bool safe) : mInner(other.mInner->Copy(safe)) {}

MatcherHandle::MatcherHandle(std::unique_ptr<fst::MatcherBase<fst::StdArc>> inner) : mInner(std::move(inner)) {}

MatcherHandle::~MatcherHandle() = default;

DeterministicFstLm::DeterministicFstLm(boost::shared_ptr<const fst::StdFst> fst,
                                       const DeterministicFstLmOptions& options)
    : TrivialTransitionDescriber(kindName()),
      mFst(std::move(fst)),
      mBackoffCost(options.backoffCost),
      mNonFinalCost(options.nonFinalCost),
      mSubword(options.subword),
      mDescriptionName(options.name),
      mAllowFailure(options.allowFailure) {
  // Checked before any matcher is built, since wrapFailure would apply phi and silently drop rho.
  if (options.phiLabel != -1 && options.rhoLabel != -1) {
    throw std::invalid_argument("Cannot specify both PHI and RHO labels in the same rescorer.");
  }
  // The state that transition falls back to when a label is not found. The subword branch replaces
  // it, because its matcher numbers its own states.
  mStart = mFst->Start();
  if (mSubword) {
    if (!options.subwords)
      throwRuntimeErrorAt("assertion \"!!subwordConfig\" failed", kDeterministicFstLmSource, kSubwordConfigLine);
    util::logMessage(util::LOG_INFO, "Build subword deterministic FST");
    auto subword = std::make_unique<SubwordRescorerMatcher>(
        mFst, options.matchType, options.phiLabel, options.wordEndLabel1, options.wordEndLabel2, options.subwords,
        options.givenSymbols, "tropical_plus", SubwordBackoffPolicy::BACKOFF_TO_START_STATE);
    // Taken before the move: ownership changes hands but the object stays where it is, so the
    // pointer is good for as long as mMatcher holds the matcher.
    mSubwordMatcher = subword.get();
    mStart = subword->startState();
    mMatcher = wrapFailure(*mFst, std::move(subword), options);
  } else if (dynamic_cast<const fst::RavixReconcileFst*>(mFst.get()) != nullptr && options.spellingStartLabel != -1) {
    fst::RavixReconcileSurfaceOptions surface;
    surface.matchType = options.matchType;
    surface.surfaceSymbols = options.surfaceSymbols;
    surface.lookupSymbols = options.surfaceLookupSymbols;
    surface.wordSymbols = options.givenSymbols;
    surface.phiLabel = options.phiLabel;
    surface.rhoLabel = options.rhoLabel;
    surface.startLabel = options.spellingStartLabel;
    surface.endLabel = options.spellingEndLabel;
    auto matcher = std::make_unique<fst::RavixReconcileSurfaceMatcher<fst::StdArc>>(*mFst, surface);
    mSurfaceMatcher = matcher.get();
    mMatcher = wrapFailure(*mFst, std::move(matcher), options);
  } else {
    mMatcher = wrapFailure(*mFst, std::make_unique<fst::SortedMatcher<fst::StdFst>>(*mFst, options.matchType), options);
  }
}

DeterministicFstLm::~DeterministicFstLm() = default;

void DeterministicFstLm::setState(int32_t s) {
  mCurrentState = s;
  mMatcher->SetState(s);
}

// Only the first matching arc is used, so the FST must have at most one arc per label and state. A
// hit returns the arc's output label; a miss returns the label asked for, either with infinite
// cost and no next state when failure is allowed, or with the back-off cost and a return to
// mStart.
LmTransition DeterministicFstLm::transition(int32_t label) {
  if (mMatcher->Find(label) && !mMatcher->Done()) {
    const fst::StdArc& arc = mMatcher->Value();
    return {arc.weight.Value(), static_cast<int32_t>(arc.nextstate), static_cast<int32_t>(arc.olabel)};
  }
  if (mAllowFailure) return {rescore::INFINITE_COST, rescore::NO_STATE_ID, label};
  return {mBackoffCost, mStart, label};
}

rescore::Transition DeterministicFstLm::getTransition(int32_t label) {
  const LmTransition t = transition(label);
  return {t.cost, t.nextState, t.label};
}

float DeterministicFstLm::finalCost(int32_t s) {
  float cost;
  if (mSubwordMatcher != nullptr) {
    cost = mSubwordMatcher->finalCost(s);
  } else if (mSurfaceMatcher != nullptr) {
    cost = mSurfaceMatcher->Final(s).Value();
  } else {
    cost = mFst->Final(s).Value();
  }
  // An infinite final cost marks a state that is not final; the configured cost takes its place so
  // that a path may still end there.
  return std::isinf(cost) ? mNonFinalCost : cost;
}

bool DeterministicFstLm::hasSingleState() const { return fstHasSingleState(*mFst); }

// Results are flat and in query order: queries with 3 and 1 words give 4 transition results, which
// the caller has to split again. The matcher is left at the state of the last transition query, so
// set the state anew before calling transition.
BatchQueryResult DeterministicFstLm::batchQuery(const BatchQuery& batch) {
  BatchQueryResult result;
  for (const TransitionQuery& query : batch.transitionQueries) {
    setState(query.state);
    for (int32_t w : query.words) result.transitionResults.push_back(getTransition(w));
  }
  for (int32_t s : batch.finalCostQueries) result.finalCosts.push_back(getFinal(s));
  return result;
}

void DeterministicFstLm::describeState(int32_t s, const fst::SymbolTable* symbols, fst::StateDescription* description,
                                       bool knownFinal) {
  TrivialTransitionDescriber::describeState(s, symbols, description, knownFinal);
  describeOwnState(s, symbols, description);
}

void DeterministicFstLm::describeOwnState(int32_t s, const fst::SymbolTable* symbols,
                                          fst::StateDescription* description) const {
  if (description == nullptr) return;
  fst::StateDescription& child = description->AddChild(DeterministicFstLmSDAT::instance());
  child.SetName(mDescriptionName);
  // The child with its name has been added by now, so an unset state still shows up in the
  // description, without details.
  if (s == -1) return;
  int32_t fstState = s;
  // DescribeState reads mFst, so a matcher's state id is first translated to the FST state behind
  // it.
  if (mSubwordMatcher != nullptr) fstState = mSubwordMatcher->record(s).fstState;
  if (mSurfaceMatcher != nullptr) fstState = mSurfaceMatcher->pairOf(s).first;
  if (fstState < 0) return;
  fst::DescribeState(*mFst, fstState, symbols, &child);
}

}  // namespace ravix
