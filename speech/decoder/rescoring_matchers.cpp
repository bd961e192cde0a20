#include "ravix/decoder/rescoring_matchers.h"

#include "ravix/decoder/rescoring_replace_matcher.h"
#include "ravix/util/located_error.h"

#include <limits>

namespace ravix {
namespace {

const char* const kUtilSource = "decoder/rescoring_replace_matcher_util";

}  // namespace

void checkLabelSorted(const fst::StdFst& fst, fst::MatchType matchType) {
  const uint64_t true_prop = matchType == fst::MATCH_OUTPUT ? fst::kOLabelSorted : fst::kILabelSorted;
  if (!fst.Properties(true_prop, false)) {
    throwRuntimeErrorAt("assertion \"fst.Properties(true_prop, false)\" failed", kUtilSource, 24);
  }
}

bool fstHasSingleState(const fst::StdFst& fst) {
  int found = 0;
  for (fst::StateIterator<fst::StdFst> it(fst); !it.Done() && found < 2; it.Next()) ++found;
  return found < 2;
}

void collectSubwordArcs(SubwordRescorerMatcher& matcher, int32_t label, std::vector<RescoringArc>& out) {
  matcher.Find(label);
  for (const fst::StdArc& arc : matcher.arcs()) {
    out.push_back({arc.weight.Value(), static_cast<int32_t>(arc.nextstate), label});
  }
}

void collectSubwordCalls(SubwordRescorerMatcher& matcher, std::vector<RescoringCall>& out) {
  const SubwordStateRecord here = matcher.record(matcher.currentState());
  if (here.prefixLength != 0) return;
  const auto& given = matcher.givenSymbols();
  for (fst::ArcIterator<fst::StdFst> it(matcher.fst(), here.fstState); !it.Done(); it.Next()) {
    const fst::StdArc arc = it.Value();
    if (arc.ilabel >= 0) break;
    if (arc.ilabel == matcher.failureLabel()) continue;
    const std::string text = matcher.wordSymbols().Find(arc.ilabel);
    const int64_t nonterminal = given && !text.empty() ? given->Find(text) : fst::kNoSymbol;
    if (nonterminal == fst::kNoSymbol) continue;
    const float w = arc.weight.Value();
    const int32_t target = matcher.wordStartState(arc.nextstate, here.baseCost + w);
    out.push_back({static_cast<int32_t>(nonterminal), target, w});
  }
}

SubwordMatcher::SubwordMatcher(std::string name, std::unique_ptr<SubwordRescorerMatcher> matcher)
    : fst::TrivialStateDescriber<int>(std::move(name)), mMatcher(std::move(matcher)) {}

SubwordMatcher::~SubwordMatcher() = default;

void SubwordMatcher::collect(int32_t label, std::vector<RescoringArc>& out) {
  mMatcher->SetState(mState);
  collectSubwordArcs(*mMatcher, label, out);
}

void SubwordMatcher::calls(std::vector<RescoringCall>& out) {
  mMatcher->SetState(mState);
  collectSubwordCalls(*mMatcher, out);
}

HashQuantMatcher::HashQuantMatcher(std::string name, boost::shared_ptr<TrivialTransitionDescriber> model,
                                   int32_t startState, int32_t numStates)
    : fst::TrivialStateDescriber<int>(std::move(name)),
      mModel(std::move(model)),
      mStartState(startState),
      mNumStates(numStates) {}

HashQuantMatcher::~HashQuantMatcher() = default;

void HashQuantMatcher::collect(int32_t label, std::vector<RescoringArc>& out) {
  if (label == 0) return;
  const LmTransition t = transitionFrom(*mModel, mState, label);
  if (t.nextState < 0) return;
  out.push_back({t.cost, t.nextState, label});
}

const RescoringReplaceMatcherReplacementSDAT& RescoringReplaceMatcherReplacementSDAT::instance() {
  static const RescoringReplaceMatcherReplacementSDAT kInstance;
  return kInstance;
}

const std::string& RescoringReplaceMatcherReplacementSDAT::name() const {
  static const std::string kName = "RescoringReplaceMatcherReplacement";
  return kName;
}

const std::string& RescoringReplaceMatcherReplacementSDAT::separator() const {
  static const std::string kSymbol = "->";
  return kSymbol;
}

DefaultReplaceStateTableWrapper::DefaultReplaceStateTableWrapper() : mTable({}, 0) {}

HashQuantReplaceStateTable makeHashQuantReplaceStateTable(
    const std::vector<std::pair<int32_t, boost::shared_ptr<SortedRescoringMatcher>>>& subFsts) {
  std::vector<std::pair<int32_t, const fst::Fst<fst::StdArc>*>> parts;
  parts.reserve(subFsts.size());
  for (const auto& entry : subFsts) parts.emplace_back(entry.first, &entry.second->fst());
  // No part is the root: root tuples are hashed, sub-FST tuples numbered.
  return HashQuantReplaceStateTable(parts, std::numeric_limits<int32_t>::min());
}

}  // namespace ravix
