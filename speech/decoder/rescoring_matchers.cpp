#include "ravix/decoder/rescoring_matchers.h"

#include "ravix/decoder/rescoring_replace_matcher.h"
#include "ravix/decoder/vocab_converter.h"
#include "ravix/util/located_error.h"

#include <limits>

namespace ravix {
namespace {

const char* const kReplaceMatcherUtilSource = "decoder/rescoring_replace_matcher_util";

// The arcs `collect` finds for the model's label of `label`, relabelled to
// `label`. Epsilon has no text and is asked as it is.
template <class Collect>
void collectInModelVocabulary(const RootVocabulary& vocabulary, int32_t label, std::vector<RescoringArc>& out,
                              Collect collect) {
  if (!vocabulary.converter || label == 0) {
    collect(label, out);
    return;
  }
  const VocabConverter& converter = *vocabulary.converter;
  const int32_t modelLabel = converter.convert(label, vocabulary.words.get());
  const size_t first = out.size();
  collect(modelLabel, out);
  const bool unknown = modelLabel == converter.unkLabel();
  for (size_t i = first; i < out.size(); ++i) {
    out[i].label = label;
    if (unknown) out[i].cost = converter.unkModel().cost(out[i].cost);
  }
}

}  // namespace

void checkLabelSorted(const fst::StdFst& fst, fst::MatchType matchType) {
  const uint64_t true_prop = matchType == fst::MATCH_OUTPUT ? fst::kOLabelSorted : fst::kILabelSorted;
  if (!fst.Properties(true_prop, false)) {
    throwRuntimeErrorAt("assertion \"fst.Properties(true_prop, false)\" failed", kReplaceMatcherUtilSource, 24);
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

SubwordMatcher::SubwordMatcher(std::string name, std::unique_ptr<SubwordRescorerMatcher> matcher,
                               RootVocabulary vocabulary)
    : fst::TrivialStateDescriber<int>(std::move(name)),
      mMatcher(std::move(matcher)),
      mVocabulary(std::move(vocabulary)) {}

SubwordMatcher::~SubwordMatcher() = default;

void SubwordMatcher::collect(int32_t label, std::vector<RescoringArc>& out) {
  mMatcher->SetState(mState);
  collectInModelVocabulary(mVocabulary, label, out, [this](int32_t asked, std::vector<RescoringArc>& arcs) {
    collectSubwordArcs(*mMatcher, asked, arcs);
  });
}

void SubwordMatcher::calls(std::vector<RescoringCall>& out) {
  mMatcher->SetState(mState);
  collectSubwordCalls(*mMatcher, out);
}

HashQuantMatcher::HashQuantMatcher(std::string name, boost::shared_ptr<TrivialTransitionDescriber> model,
                                   int32_t startState, int32_t numStates, RootVocabulary vocabulary)
    : fst::TrivialStateDescriber<int>(std::move(name)),
      mModel(std::move(model)),
      mStartState(startState),
      mNumStates(numStates),
      mVocabulary(std::move(vocabulary)) {}

HashQuantMatcher::~HashQuantMatcher() = default;

void HashQuantMatcher::collect(int32_t label, std::vector<RescoringArc>& out) {
  if (label == 0) return;
  collectInModelVocabulary(mVocabulary, label, out, [this](int32_t asked, std::vector<RescoringArc>& arcs) {
    const LmTransition t = transitionFrom(*mModel, mState, asked);
    if (t.nextState >= 0) arcs.push_back({t.cost, t.nextState, asked});
  });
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
