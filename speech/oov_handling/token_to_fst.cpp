/*
 * Turns a word and its pronunciations into an FST and reads such FSTs back. For building, the
 * markers and graphemes are looked up on the output side and paired with the phones of the input
 * side; the symbols used are also added to the context's tables, and buildShape lays one path per
 * pronunciation between the markers. For reading, each arc with the begin marker starts a bounded
 * walk that gathers letters into a word and input labels into a pronunciation. The reader needs
 * the tables that belong to the FST, since it goes from labels back to text.
 */
#include "ravix/oov_handling/token_to_fst.h"

#include <fst/arcsort.h>
#include <fst/determinize.h>
#include <fst/push.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/thread/thread.hpp>
#include <utility>

#include "ravix/fstext/label_providers.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/utf8_symbols.h"

namespace srgs {

GrxmlParserLongOovTokenException::GrxmlParserLongOovTokenException(const std::string& what)
    : GrxmlParserException("GrxmlParserLongOovTokenException", what) {}

}  // namespace srgs

namespace ravix {

namespace {

using util::LOG_ERROR;
using util::LOG_INFO;
using util::LOG_WARN;

constexpr char kEpsilon[] = "<eps>";

std::vector<std::string> lenientSplit(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  srgs::splitSymbolsSafely(text, separator, parts);
  return parts;
}

// The phones of one pronunciation text, or none when one of them is not
// an input symbol (every phone is still looked at and logged).
bool labelPronunciation(const TokenToFst& context, const std::string& text, srgs::Pronunciation* pron) {
  bool complete = true;
  for (const std::string& phone : lenientSplit(text, " ")) {
    const std::string symbol = phone + context.options.oovPhoneSuffix;
    if (!context.mInputSymbolTokenChecker->isValidToken(symbol)) {
      util::logRedactedMessage(LOG_INFO, "A phoneme: " + symbol + " is missing in the input symbols.",
                               "A phoneme is missing in the input symbols.");
      complete = false;
      continue;
    }
    const auto label = static_cast<int32_t>(context.mInputSymbolLabelProvider->getLabel(symbol));
    pron->emplace_back(symbol, label);
    // For "k zz t" with "zz" unknown, k and t are still added to the table although the caller
    // drops the pronunciation.
    context.inputTable->AddSymbol(symbol, label);
  }
  return complete;
}

// S -0:begin-> B, one path per pronunciation to E, E -0:end-> F.
bool buildShape(MutableStdFst& fst, int32_t begin, int32_t end, const std::vector<srgs::Pronunciation>& prons,
                const std::vector<int32_t>& graphemes) {
  // In an empty FST the order of these calls fixes the state numbers: 0 start, 1 after the begin
  // marker, 2 before the end marker, then the states of the paths and the final state last. For
  // "cat" with "k ae t" the path adds 3 and 4, and the final state is 5.
  const auto start = fst.AddState();
  const auto afterBegin = fst.AddState();
  const auto beforeEnd = fst.AddState();
  fst.SetStart(start);
  fst.AddArc(start, fst::StdArc(0, begin, fst::TropicalWeight::One(), afterBegin));
  for (const auto& pron : prons) addAlignedPronunciationPath(pron, graphemes, fst, afterBegin, beforeEnd);
  const auto final = fst.AddState();
  if (final == fst::kNoStateId) return false;
  fst.AddArc(beforeEnd, fst::StdArc(0, end, fst::TropicalWeight::One(), final));
  fst.SetFinal(final, fst::TropicalWeight::One());
  return true;
}

// Needs an empty fstVector and at least one pronunciation. Each group becomes one FST: two
// pronunciations give two groups of one with fstPerPronunciation, otherwise one group of two. The
// epsilon and marker symbols are added once, because the FSTs share the context's tables.
void buildOovShapes(const TokenToFst& context, int32_t begin, int32_t end,
                    const std::vector<srgs::Pronunciation>& pronounciationLabels, const std::vector<int32_t>& graphemes,
                    std::vector<std::shared_ptr<MutableStdFst>>& fstVector, bool fstPerPronunciation, bool optimize) {
  addEpsilonSymbols(*context.inputTable, *context.outputTable);
  addOovMarkerSymbols(context.options, begin, end, *context.outputTable);
  RAVIX_ASSERT(fstVector.empty());
  RAVIX_ASSERT(!pronounciationLabels.empty());
  std::vector<std::vector<srgs::Pronunciation>> groups;
  if (fstPerPronunciation) {
    for (const auto& pron : pronounciationLabels) groups.push_back({pron});
  } else {
    groups.push_back(pronounciationLabels);
  }
  for (const auto& group : groups) {
    auto fst = std::make_shared<fst::StdVectorFst>();
    fstVector.push_back(fst);
    if (!buildShape(*fst, begin, end, group, graphemes)) throw std::runtime_error("Error building OOV fst");
    if (optimize) optimizeOovFst(*fst);
  }
}

// The output labels of the spelling's graphemes; false (logged) when the
// output side lacks one.
bool spellingLabels(const TokenToFst& context, const std::string& word, const std::string& spelling,
                    std::vector<int32_t>* labels) {
  const std::vector<std::string> graphemes = lenientSplit(spelling, "");
  // Checked before the labels are looked up: 500 graphemes pass, 501 throw. The exception leaves
  // buildOovFsts whatever throwIfUnknown says.
  if (graphemes.size() > kMaxOovWordGraphemes) {
    const std::string text = "Got an oov token with number of graphemes = " + std::to_string(graphemes.size()) +
                             " which is greater than the maximum allowed oov word length - " +
                             std::to_string(kMaxOovWordGraphemes) + " so not generating oov fst for it.";
    util::logMessage(LOG_WARN, text);
    throw srgs::GrxmlParserLongOovTokenException(text);
  }
  if (mapGraphemesToOutputLabels(graphemes, *context.mOutputSymbolLabelProvider, *context.mOuptutSymbolTokenChecker,
                                 *context.outputTable, *labels)) {
    return true;
  }
  util::logRedactedMessage(
      LOG_INFO, "Could not find all normalized characters for normalized word: " + spelling + " which original word  is: " + word,
      "A grapheme in OOV word is missing in the output symbols, we will generate an empty OOV FST in this case.");
  return false;
}

}  // namespace

TokenToFst::TokenToFst(const srgs::OovOptions& options, boost::shared_ptr<srgs::LabelProvider> inputLabels,
                       boost::shared_ptr<srgs::LabelProvider> outputLabels,
                       boost::shared_ptr<srgs::TokenChecker> inputChecker,
                       boost::shared_ptr<srgs::TokenChecker> outputChecker, fst::SymbolTable* inputTable,
                       fst::SymbolTable* outputTable)
    : options(options),
      mInputSymbolLabelProvider(std::move(inputLabels)),
      mOutputSymbolLabelProvider(std::move(outputLabels)),
      mInputSymbolTokenChecker(std::move(inputChecker)),
      mOuptutSymbolTokenChecker(std::move(outputChecker)),
      inputTable(inputTable),
      outputTable(outputTable) {
  // The members are checked because the parameters have been moved from by now. The table pointers
  // must be set as well, since the builders dereference them.
  RAVIX_ASSERT(mInputSymbolLabelProvider);
  RAVIX_ASSERT(mOutputSymbolLabelProvider);
  RAVIX_ASSERT(mInputSymbolTokenChecker);
  RAVIX_ASSERT(mOuptutSymbolTokenChecker);
}

int32_t staticModelOutputLabel(srgs::LabelProvider& labels, const std::string& token) {
  const int64_t label = labels.getLabel(token);
  // An unknown token comes back as kNoSymbol, which must not get into a marker arc as its label.
  if (label == fst::kNoSymbol) {
    util::logRedactedMessage(LOG_ERROR, "Token: " + token + "is missing in the static model output symbol table.",
                             "A token is missing in the static model output symbol table.");
    throw std::runtime_error("Token '" + token + "' does not exist on the static model output symbol table.");
  }
  return static_cast<int32_t>(label);
}

void buildOovFsts(const TokenToFst& context, const std::string& word, const std::string& spelling,
                  std::vector<std::shared_ptr<MutableStdFst>>& fsts,
                  const boost::shared_ptr<srgs::PronProvider>& provider, bool throwIfUnknown,
                  bool fstPerPronunciation, bool optimize) {
  // A lambda called at once, so that each early return inside still reaches the throwIfUnknown
  // check below it.
  [&] {
    if (!provider) return;
    // The markers come first: a model without them throws even when throwIfUnknown is false and
    // the provider would have no answer.
    const int32_t begin = staticModelOutputLabel(*context.mOutputSymbolLabelProvider, context.options.oovBoundaryBeginToken);
    const int32_t end = staticModelOutputLabel(*context.mOutputSymbolLabelProvider, context.options.oovBoundaryEndToken);
    std::vector<int32_t> graphemes;
    if (!spellingLabels(context, word, spelling, &graphemes)) return;
    std::vector<srgs::Pronunciation> prons;
    // The provider is asked for the word, while the output side comes from the spelling. A
    // pronunciation with an unknown phone is left out and the others are kept.
    for (const std::string& text : provider->provide(word)) {
      srgs::Pronunciation pron;
      if (labelPronunciation(context, text, &pron)) prons.push_back(std::move(pron));
    }
    if (prons.empty()) return;
    buildOovShapes(context, begin, end, prons, graphemes, fsts, fstPerPronunciation, optimize);
  }();
  // Relies on fsts being empty on entry, which buildOovShapes asserts too; if it is still empty,
  // nothing was built.
  if (fsts.empty() && throwIfUnknown) throw std::runtime_error("Unknown word found in grxml file " + word);
}

// Unlike in buildOovFsts, the phones arrive with their labels, which go into the arcs and the
// input table without a check, and no suffix is added: a caller passes "ae[m]" with 7, not "ae". A
// word with an unsupported grapheme throws here instead of giving no FST.
void buildCustomPronFst(const TokenToFst& context, const std::shared_ptr<MutableStdFst>& fst, const std::string& word,
                        const std::vector<srgs::Pronunciation>& prons) {
  RAVIX_ASSERT(!!fst);
  addEpsilonSymbols(*context.inputTable, *context.outputTable);
  const int32_t begin = staticModelOutputLabel(*context.mOutputSymbolLabelProvider, context.options.oovBoundaryBeginToken);
  const int32_t end = staticModelOutputLabel(*context.mOutputSymbolLabelProvider, context.options.oovBoundaryEndToken);
  std::vector<int32_t> graphemes;
  if (!mapGraphemesToOutputLabels(splitUtf8Symbols(word, ""), *context.mOutputSymbolLabelProvider,
                                  *context.mOuptutSymbolTokenChecker, *context.outputTable, graphemes)) {
    util::logRedactedMessage(LOG_ERROR, "Not all graphemes for a custom pron are supported: " + word,
                             "Not all graphemes for a custom pron are supported.");
    throw std::invalid_argument("Not all graphmes are supported for custom pron: " + word);
  }
  addOovMarkerSymbols(context.options, begin, end, *context.outputTable);
  const bool built = buildShape(*fst, begin, end, prons, graphemes);
  for (const auto& pron : prons) {
    // Without these entries readOovPronunciations could not turn the input labels back into
    // phones.
    for (const auto& phone : pron) context.inputTable->AddSymbol(phone.first, phone.second);
  }
  if (!built) throw std::runtime_error("Error building custom fst");
}

// Stops at the first unknown grapheme, and what came before stays in both out and table: for "c4t"
// without a "4", both keep c. Labels are appended, so a caller passes an empty vector.
bool mapGraphemesToOutputLabels(const std::vector<std::string>& graphemes, srgs::LabelProvider& labels,
                                srgs::TokenChecker& checker, fst::SymbolTable& table, std::vector<int32_t>& out) {
  for (const std::string& grapheme : graphemes) {
    if (!checker.isValidToken(grapheme)) {
      util::logRedactedMessage(LOG_INFO, "Grapheme: " + grapheme + " is missing in the output symbols",
                               "A grapheme is missing in the output symbols");
      return false;
    }
    const auto label = static_cast<int32_t>(labels.getLabel(grapheme));
    out.push_back(label);
    table.AddSymbol(grapheme, label);
  }
  return true;
}

// OpenFst reserves label 0 for epsilon; the paths use it as padding and the marker arcs as input.
// Adding the same symbol and label again changes nothing, so repeated calls on one context are
// fine.
void addEpsilonSymbols(fst::SymbolTable& input, fst::SymbolTable& output) {
  input.AddSymbol(kEpsilon, 0);
  output.AddSymbol(kEpsilon, 0);
}

void addOovMarkerSymbols(const srgs::OovOptions& options, int32_t begin, int32_t end, fst::SymbolTable& output) {
  output.AddSymbol(options.oovBoundaryBeginToken, begin);
  output.AddSymbol(options.oovBoundaryEndToken, end);
}

void addAlignedPronunciationPath(const srgs::Pronunciation& pron, const std::vector<int32_t>& graphemes,
                                 MutableStdFst& fst, int from, int to) {
  // Phones and graphemes are paired by position alone. "k aa t s" against c, a, t gives k:c, aa:a,
  // t:t and s:0. When both sides are empty no arc is added, and the two end states stay unjoined.
  const size_t length = std::max(pron.size(), graphemes.size());
  int state = from;
  for (size_t i = 0; i < length; ++i) {
    const int32_t input = i < pron.size() ? pron[i].second : 0;
    const int32_t output = i < graphemes.size() ? graphemes[i] : 0;
    // The last arc closes the path at the given end, so n arcs add n - 1 states.
    const int next = i + 1 == length ? to : fst.AddState();
    fst.AddArc(state, fst::StdArc(input, output, fst::TropicalWeight::One(), next));
    state = next;
  }
}

void optimizeOovFst(MutableStdFst& fst) {
  // Determinize needs an output apart from its input; Push then writes the result back into the
  // caller's FST.
  fst::StdVectorFst determinized;
  fst::Determinize(fst, &determinized, fst::DeterminizeOptions<fst::StdArc>(fst::kDelta));
  // Lets a Boost thread interruption end the work between steps. At this point the caller's FST is
  // still unchanged; at the next one it already holds the pushed result.
  boost::this_thread::interruption_point();
  fst::Push<fst::StdArc, fst::REWEIGHT_TO_INITIAL>(determinized, &fst, fst::kPushWeights);
  boost::this_thread::interruption_point();
  // With false the property is only looked up, not computed, so an FST not yet known to be sorted
  // gets sorted.
  if (!fst.Properties(fst::kILabelSorted, false)) fst::ArcSort(&fst, fst::ILabelCompare<fst::StdArc>());
}

namespace {

// Arcs visited plus labels and word bytes copied for branches, per begin arc.
constexpr size_t kOovWalkBudget = 4000000;

struct OovWalk {
  const fst::StdFst& fst;
  const std::string& modelName;
  const fst::SymbolTable& phones;
  const fst::SymbolTable& inputSymbols;
  const fst::SymbolTable& outputSymbols;
  const srgs::OovOptions& options;
  int64_t beginLabel;
  int64_t endLabel;
  PronunciationMap& out;
  // A file may hold arcs to states it does not have; their arcs are never
  // looked at.
  int64_t states;
};

// One branch of a walk: the arc it stands on and what it collected.
struct Branch {
  // The begin arc has depth 0 and each further arc one more. The labels leave out input 0, and the
  // word is the text of the letters so far.
  fst::StdArc arc;
  int depth;
  std::vector<int64_t> labels;
  std::string word;
};

void addPronunciation(const OovWalk& walk, const Branch& branch) {
  srgs::Pronunciation pron;
  const size_t suffix = walk.options.oovPhoneSuffix.size();
  for (const int64_t label : branch.labels) {
    // The suffix is cut by length without being compared: "ae[m]" with a suffix of three
    // characters becomes "ae", and a shorter text becomes empty, since the unsigned subtraction
    // would otherwise wrap around.
    std::string text = walk.inputSymbols.Find(label);
    text.resize(text.size() > suffix ? text.size() - suffix : 0);
    pron.emplace_back(text, static_cast<int32_t>(walk.phones.Find(text)));
  }
  // A path without letters has no word to be filed under and is dropped without a log line.
  if (!branch.word.empty()) walk.out[branch.word].push_back(std::move(pron));
}

void logUnreadable(const OovWalk& walk, int64_t state, const std::string& why) {
  util::logMessage(LOG_ERROR, "Can't read pronunciation of OOV word at model '" + walk.modelName + "', state " +
                                  std::to_string(state) + "; " + why);
}

// Every path from the begin arc, depth first in arc order, on an explicit
// stack: paths reach kMaxOovPathArcs arcs, too deep for recursion. Cycles
// and branching below the begin arc multiply the paths, so the walk of one
// begin arc has a budget of arcs visited and labels copied.
void walkOovPronunciationPaths(const OovWalk& walk, const fst::StdArc& beginArc) {
  std::vector<Branch> stack;
  stack.push_back(Branch{beginArc, 0, {}, {}});
  size_t budget = kOovWalkBudget;
  while (!stack.empty()) {
    // Ends the walk of this begin arc only; the pronunciations it has already added stay in the
    // map.
    if (budget == 0) {
      logUnreadable(walk, beginArc.nextstate, "too many paths below the OOV begin label");
      return;
    }
    --budget;
    Branch branch = std::move(stack.back());
    stack.pop_back();
    const fst::StdArc& arc = branch.arc;
    // Tested before the depth, so an end marker at depth 30000 still completes its path, while
    // another arc there is refused.
    if (arc.olabel == walk.endLabel) {
      if (arc.ilabel != 0) branch.labels.push_back(arc.ilabel);
      addPronunciation(walk, branch);
      continue;
    }
    if (branch.depth >= kMaxOovPathArcs) {
      logUnreadable(walk, arc.nextstate, "reached maximum path length of " + std::to_string(kMaxOovPathArcs));
      continue;
    }
    // A begin marker met inside a path adds no letters here; readOovPronunciations starts a
    // separate walk from it.
    if (arc.olabel != 0 && arc.olabel != walk.beginLabel) branch.word += walk.outputSymbols.Find(arc.olabel);
    if (arc.ilabel != 0) branch.labels.push_back(arc.ilabel);
    std::vector<fst::StdArc> next;
    // A target that is negative or past the last state leaves the list empty and so becomes the
    // dead end reported below.
    if (arc.nextstate >= 0 && arc.nextstate < walk.states) {
      for (fst::ArcIterator<fst::StdFst> it(walk.fst, arc.nextstate); !it.Done(); it.Next()) next.push_back(it.Value());
    }
    if (next.empty()) {
      logUnreadable(walk, arc.nextstate,
                    "path dead-ends before OOV end label. The supplemental model format may not be supported.");
      continue;
    }
    // Later arcs below, so the first arc's paths come out first.
    for (size_t i = next.size(); i-- > 1;) {
      // Each extra branch pays for its copy: 3 labels and a word of 2 bytes cost 5. The cost is
      // capped at what is left because the unsigned budget would wrap to a huge number; at 0 the
      // next turn of the loop stops the walk.
      const size_t cost = std::min(budget, branch.labels.size() + branch.word.size());
      budget -= cost;
      stack.push_back(Branch{next[i], branch.depth + 1, branch.labels, branch.word});
    }
    // Pushed last, so it is taken next. It moves the collected data instead of copying it, so a
    // path without branches costs one unit per arc; the data in branch must not be used after
    // this.
    stack.push_back(Branch{next[0], branch.depth + 1, std::move(branch.labels), std::move(branch.word)});
  }
}

}  // namespace

void readOovPronunciations(const fst::StdFst& fst, const std::string& modelName, const fst::SymbolTable& phones,
                           const fst::SymbolTable& inputSymbols, const fst::SymbolTable& outputSymbols,
                           const srgs::OovOptions& options, PronunciationMap& out) {
  const OovWalk walk{fst,     modelName,
                     phones,  inputSymbols,
                     outputSymbols, options,
                     outputSymbols.Find(options.oovBoundaryBeginToken), outputSymbols.Find(options.oovBoundaryEndToken),
                     out,     fst::CountStates(fst)};
  // All states are searched, not just the start, since a begin marker may stand anywhere in a
  // larger graph. Each begin arc gets a fresh budget, and the walks add to the same map.
  for (fst::StateIterator<fst::StdFst> state(fst); !state.Done(); state.Next()) {
    for (fst::ArcIterator<fst::StdFst> it(fst, state.Value()); !it.Done(); it.Next()) {
      if (it.Value().olabel == walk.beginLabel) walkOovPronunciationPaths(walk, it.Value());
    }
  }
}

}  // namespace ravix
