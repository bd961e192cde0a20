/*
 * Converts phrases into label pairs and adds them to a context FST as paths, in the shape that the
 * topology asks for. A phrase is split at white space and each word is looked up in the symbol
 * tables; a word the input side does not know gets its labels from pronunciation FSTs built for
 * it. The labels then go to the path builder for the topology, which joins the given start and
 * final states. A phrase that cannot be labelled is dropped and the rest carry on. Weights are
 * negative logs, so they add up along a path and 0 is free.
 */
#include "ravix/input_context/context_literals_to_fst.h"

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <set>
#include <stdexcept>

#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/token_normalizer.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

using fst::StdArc;
using Weight = fst::TropicalWeight;

const std::string kDropped = " will simply be dropped from the context literals fst.";

std::vector<std::string> splitWords(const std::string& phrase) {
  static const boost::regex whiteSpace("\\s+");
  std::vector<std::string> words;
  // The -1 selects the text between matches instead of the matches. Leading white space yields an
  // empty first piece, which the length test removes: " play  jazz " gives "play" and "jazz".
  boost::sregex_token_iterator it(phrase.begin(), phrase.end(), whiteSpace, -1);
  for (const boost::sregex_token_iterator end; it != end; ++it) {
    if (it->length() > 0) words.push_back(it->str());
  }
  return words;
}

// Arcs hold 32-bit labels while the tables use 64 bits. 4294967301 becomes 5, and -1 stays -1.
int32_t low32(int64_t label) { return static_cast<int32_t>(static_cast<uint32_t>(label)); }

// With labels on both sides the token is read and written; in the other style its input is
// epsilon, so it is written without consuming any input.
ContextLabelPair unkLabels(const ContextFstsTopologyConfig& topology) {
  const int32_t unk = low32(topology.mUnkLabel);
  return topology.mOovStyle == OOV_LABEL_BOTH_SIDES ? ContextLabelPair(unk, unk) : ContextLabelPair(0, unk);
}

void addArc(ContextFst& fst, int from, const ContextLabelPair& labels, float weight, int to) {
  fst.AddArc(from, StdArc(labels.first, labels.second, Weight(weight), to));
}

// The alternatives of a word the model does not know: one per entry of its
// pronunciation FSTs.
std::vector<ContextLabelPair> oovAlternatives(const std::string& word, const ContextPhraseSources& sources,
                                              int oovStyle, fst::SymbolTable* oovSymbols) {
  const TokenNormalizer normalizer(sources.normalization);
  const std::string spelling = normalizer.normalize(word);
  std::vector<fst::PronsFstInfo*> entries;
  // The word has no key of its own (0 is not range checked); entries are
  // named by the word.
  const int64_t noCallerKey = 0;
  // The word itself names the entries, while its normalized spelling is passed separately. With
  // entryPerPronunciation set, a word can yield several entries, and each one becomes an
  // alternative on the same step of the path.
  createPronsFsts(entries, sources.pronProvider, false, sources.entryPerPronunciation, noCallerKey, word, spelling,
                  sources.converter, sources.passThrough.cache, sources.passThrough.wordPronOlabelsMap,
                  sources.passThrough.labels, PronsFstNaming(), sources.entryPerPronunciation);
  std::vector<ContextLabelPair> alternatives;
  for (const fst::PronsFstInfo* entry : entries) {
    const int64_t label = entry->nonterminalLabel;
    if (oovStyle == OOV_LABEL_BOTH_SIDES) {
      alternatives.emplace_back(low32(label), low32(label));
      if (oovSymbols) oovSymbols->AddSymbol(word, label);
    } else {
      alternatives.emplace_back(0, low32(label));
    }
  }
  return alternatives;
}

// Lays a chain from start to final for the words from first onwards. Three words add two new
// states, since the last word goes straight to final. The alternatives of one word are parallel
// arcs between the same two states.
void addFullPhrasePath(ContextFst& fst, const ContextPhraseLabels& labels, size_t first, int start, int final,
                       const ContextFstsTopologyConfig& topology) {
  const ContextLabelPair unk = unkLabels(topology);
  int cur = start;
  for (size_t i = first; i < labels.size(); ++i) {
    const int next = i + 1 < labels.size() ? fst.AddState() : final;
    for (const auto& alternative : labels[i]) addArc(fst, cur, alternative, topology.mNegLogMatchWeight, next);
    if (topology.mAddUnkToken) {
      // The loop absorbs unknown words ahead of this one, and the 0:0 arc lets the word be skipped
      // at no cost.
      addArc(fst, cur, unk, topology.mNegLogUnkWeight, cur);
      addArc(fst, cur, {0, 0}, 0.0f, next);
    }
    cur = next;
  }
  if (topology.mAddUnkToken) addArc(fst, final, unk, topology.mNegLogUnkWeight, final);
}

// Each phrase gets its own unigram state, which accepts its words in any order and number, but at
// least one because the arcs from start each read a word. "play jazz play" adds two arcs from
// start and two loops.
void addUnigramPaths(ContextFst& fst, const ContextPhraseLabels& labels, int start, int final,
                     const ContextFstsTopologyConfig& topology) {
  const int unigram = fst.AddState();
  std::set<int32_t> used;
  for (const auto& word : labels) {
    for (const auto& alternative : word) {
      // Keyed on the output label, because with epsilon input different unknown words all have
      // input 0 and would otherwise look the same.
      if (!used.insert(alternative.second).second) continue;
      addArc(fst, start, alternative, 0.0f, unigram);
      addArc(fst, unigram, alternative, 0.0f, unigram);
    }
  }
  const ContextLabelPair unk = unkLabels(topology);
  // Skipped when a word of the phrase already has the unknown-word output, which would add a
  // second set of arcs for it.
  if (topology.mAddUnkToken && used.count(unk.second) == 0) {
    addArc(fst, start, unk, topology.mNegLogUnkWeight, unigram);
    addArc(fst, unigram, unk, topology.mNegLogUnkWeight, unigram);
  }
  addArc(fst, unigram, {0, 0}, 0.0f, final);
}

// Combines the exact phrase, free of cost, with a unigram state reached at the back-off weight.
// With per-state back-off, a three-word phrase can also leave for the unigram state after its
// first and second word; without it, the way there leads from start alone.
void addGrammarWithUnigramPaths(ContextFst& fst, const ContextPhraseLabels& labels, int start, int final,
                                const ContextFstsTopologyConfig& topology, bool perStateBackOff) {
  const int unigram = fst.AddState();
  std::set<int32_t> used;
  const ContextLabelPair backOff(topology.mBackoffLabel, topology.mBackoffLabel);
  int cur = start;
  for (const auto& word : labels) {
    const int next = fst.AddState();
    for (const auto& alternative : word) {
      addArc(fst, cur, alternative, 0.0f, next);
      // A repeated word still needs its phrase arc, added above, but its unigram arcs exist
      // already.
      if (!used.insert(alternative.second).second) continue;
      addArc(fst, start, alternative, topology.mNegLogBackOffWeight, unigram);
      addArc(fst, unigram, alternative, topology.mNegLogCostToStayInUnigram, unigram);
    }
    // The start state is left out because it already has weighted word arcs into the unigram
    // state.
    if (perStateBackOff && cur != start) addArc(fst, cur, backOff, topology.mNegLogBackOffWeight, unigram);
    cur = next;
  }
  const ContextLabelPair unk = unkLabels(topology);
  if (topology.mAddUnkToken && used.count(unk.second) == 0) {
    addArc(fst, start, unk, topology.mNegLogUnkWeight, unigram);
    addArc(fst, unigram, unk, topology.mNegLogUnkWeight, unigram);
  }
  addArc(fst, cur, {0, 0}, 0.0f, final);
  addArc(fst, unigram, {0, 0}, 0.0f, final);
}

}  // namespace

// Appends to out, so the caller should pass it empty, and must ignore it on false: it may hold the
// labels of the words before the failing one. An empty or blank phrase also returns false.
bool contextPhraseToLabels(const std::string& phrase, const ContextPhraseSources& sources, int labelType,
                           int oovStyle, ContextPhraseLabels& out, fst::SymbolTable* oovSymbols) {
  const std::vector<std::string> words = splitWords(phrase);
  if (words.empty()) return false;
  for (const std::string& word : words) {
    // For GRAMMAR_ONLY both labels come from the output table, giving pairs such as 7:7; otherwise
    // the input label comes from the input table, as in 12:7.
    srgs::LabelProvider& inputSide = labelType == GRAMMAR_ONLY ? *sources.outputLabels : *sources.inputLabels;
    const int64_t input = inputSide.getLabel(word);
    if (input == fst::kNoSymbol) {
      out.push_back(oovAlternatives(word, sources, oovStyle, oovSymbols));
      continue;
    }
    const int64_t output = sources.outputLabels->getLabel(word);
    if (output == fst::kNoSymbol) {
      const std::string tail = "] but missing from static model output symbol. This phrase [";
      // Passes two texts: the full one names the word and the phrase, the redacted one leaves both
      // out.
      util::logRedactedMessage(util::LOG_ERROR,
                               "Word [" + word + "] is present in the static model input table with label [" +
                                   std::to_string(input) + tail + phrase + "]" + kDropped,
                               "Word is present in the static model input table with label [" +
                                   std::to_string(input) + "] but missing from static model output symbol. This "
                                   "phrase" + kDropped);
      return false;
    }
    out.push_back({ContextLabelPair(low32(input), low32(output))});
  }
  return true;
}

// Finds where the shortest ending of the phrase that occurs nowhere earlier in it begins.
// Candidates are positions where an earlier copy of the ending could stop, and each round extends
// the ending by one word to the left. For 5 6 7 6, the ending 6 also occurs at index 1, but 7 6
// does not, so the result is 2. If all words differ it is the last index; 5 5 gives 0. Each word
// needs at least one alternative, and just the first is compared.
size_t minimumPhraseIndex(const ContextPhraseLabels& labels) {
  const size_t n = labels.size();
  std::vector<size_t> candidates;
  for (size_t c = 0; c + 1 < n; ++c) candidates.push_back(c);
  for (size_t k = 0; k + 1 < n; ++k) {
    const size_t p = n - 1 - k;
    const ContextLabelPair& last = labels[p].at(0);
    std::vector<size_t> kept;
    for (size_t c : candidates) {
      // The test c >= k drops copies that would begin before the phrase and keeps c - k from
      // wrapping.
      if (c >= k && labels[c - k].at(0) == last) kept.push_back(c);
    }
    if (kept.empty()) return p;
    candidates.swap(kept);
  }
  return 0;
}

void addContextPhrase(const std::string& phrase, const ContextPhraseSources& sources, int start, int final,
                      ContextFst& fst, const ContextFstsTopologyConfig& topology, fst::SymbolTable* oovSymbols) {
  ContextPhraseLabels labels;
  if (!contextPhraseToLabels(phrase, sources, topology.mLabelType, topology.mOovStyle, labels, oovSymbols) ||
      labels.empty()) {
    return;
  }
  switch (topology.mFstType) {
    case FULL_PHRASE:
      addFullPhrasePath(fst, labels, 0, start, final, topology);
      return;
    case UNIGRAM:
      addUnigramPaths(fst, labels, start, final, topology);
      return;
    case GRAMMAR_WITH_UNIGRAM_AND_PER_STATE_BACK_OFF:
      addGrammarWithUnigramPaths(fst, labels, start, final, topology, true);
      return;
    case GRAMMAR_WITH_UNIGRAM_AND_START_STATE_BACKOFF:
      addGrammarWithUnigramPaths(fst, labels, start, final, topology, false);
      return;
    case ENDPOINTING_CONTEXT:
      // Matches just the ending that marks the phrase as complete, so the words before it are not
      // put into the FST.
      addFullPhrasePath(fst, labels, minimumPhraseIndex(labels), start, final, topology);
      return;
    // The two deterministic types land here too: they need all phrases at once and are built by
    // their own functions, not phrase by phrase.
    default:
      util::logRedactedMessage(util::LOG_ERROR,
                               "Unexpected FST topology type [" + std::to_string(topology.mFstType) +
                                   "]. This phrase [" + phrase + "]" + kDropped,
                               "Unexpected FST topology type [" + std::to_string(topology.mFstType) +
                                   "]. This phrase" + kDropped);
  }
}

void addContextLiteralPhrases(const boost::shared_ptr<srgs::PronProvider>& pronProvider, srgs::OovOptions oovOptions,
                              const TokenNormalizationConfig& normalization, const std::vector<std::string>& phrases,
                              const boost::shared_ptr<srgs::LabelProvider>& inputLabels,
                              const boost::shared_ptr<srgs::LabelProvider>& outputLabels,
                              const boost::shared_ptr<srgs::TokenChecker>& inputChecker,
                              const boost::shared_ptr<srgs::TokenChecker>& outputChecker,
                              const PronsFstPassThrough& passThrough, ContextFst& fst,
                              const ContextFstsTopologyConfig& topology,
                              const boost::shared_ptr<CancellationCheck>& cancellation) {
  // Lets the caller pass an empty FST or one that already holds phrases. Without a start state any
  // leftover states are cleared; otherwise the existing start is reused and the new phrases sit
  // beside the old ones.
  if (fst.Start() == fst::kNoStateId) {
    fst.DeleteStates();
    fst.SetStart(fst.AddState());
  }
  // A final state of its own for each call, shared by all phrases of that call.
  const int final = fst.AddState();
  fst.SetFinal(final, Weight::One());
  fst::SymbolTable builtInput;
  fst::SymbolTable builtOutput;
  const TokenToFst converter(oovOptions, inputLabels, outputLabels, inputChecker, outputChecker, &builtInput,
                             &builtOutput);
  const ContextPhraseSources sources{pronProvider,  normalization, inputLabels,
                                     outputLabels,  passThrough,   converter,
                                     oovOptions.treatMultiPronsAsSeparateTokens};
  for (const std::string& phrase : phrases) {
    if (isBuildCancelled(cancellation)) return;
    // The null table means the labels of unknown words are not recorded by name on this path.
    addContextPhrase(phrase, sources, fst.Start(), final, fst, topology, nullptr);
  }
}

}  // namespace ravix
