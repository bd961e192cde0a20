// The phrases of one set of context literals as paths of an FST: a phrase
// becomes label alternatives per word, then paths between a start and a
// final state in the shape its topology asks for; a whole literal set is
// added with a cancellation check between phrases.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/config/token_normalization_config.h"
#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/prons_fst_creator.h"
#include "ravix/input_context/context_fst_topology_config.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix/util/cancellation_check.h"
#include "ravix_export.h"

namespace srgs {
class LabelProvider;
class PronProvider;
class TokenChecker;
}  // namespace srgs

namespace ravix {

using ContextFst = fst::VectorFst<fst::StdArc>;
// One alternative of a word: (input label, output label).
using ContextLabelPair = std::pair<int32_t, int32_t>;
// Per word of a phrase, its alternatives: one for a word the model knows,
// one per pronunciation entry (possibly none) for an out-of-vocabulary word.
using ContextPhraseLabels = std::vector<std::vector<ContextLabelPair>>;

// What the decoding graph hands, unchanged, to the pronunciation FST
// creator for the out-of-vocabulary words of a request.
struct PronsFstPassThrough {
  fst::NonterminalKeyAssigner& labels;
  PronsFstCache& cache;
  std::shared_ptr<WordPronOlabelsMap> wordPronOlabelsMap;
};

// The resources every phrase of one build is labelled with.
struct ContextPhraseSources {
  boost::shared_ptr<srgs::PronProvider> pronProvider;
  TokenNormalizationConfig normalization;
  boost::shared_ptr<srgs::LabelProvider> inputLabels;
  boost::shared_ptr<srgs::LabelProvider> outputLabels;
  const PronsFstPassThrough& passThrough;
  const TokenToFst& converter;
  // The OOV options' "treat multiple pronunciations as separate tokens":
  // one pronunciation entry per pronunciation.
  bool entryPerPronunciation;
};

// Appends the labels of the phrase's words (split at runs of white space)
// to `out`; false, with the phrase to be dropped, when it has no word or a
// word the input side knows lacks an output label (logged). With OOV style
// 1 and a collecting table, out-of-vocabulary words are added to it under
// their entry labels.
RAVIX_API bool contextPhraseToLabels(const std::string& phrase, const ContextPhraseSources& sources, int labelType,
                                     int oovStyle, ContextPhraseLabels& out, fst::SymbolTable* oovSymbols);

// The phrase's paths from `start` to `final` in the topology's shape; the
// deterministic topologies, built from all phrases at once, drop it here
// (logged).
RAVIX_API void addContextPhrase(const std::string& phrase, const ContextPhraseSources& sources, int start, int final,
                                ContextFst& fst, const ContextFstsTopologyConfig& topology,
                                fst::SymbolTable* oovSymbols);

// The start of the shortest final part of the phrase that does not also
// occur ending at an earlier word (words compared by their first
// alternative; std::out_of_range for a word without one).
RAVIX_API size_t minimumPhraseIndex(const ContextPhraseLabels& labels);

// Every phrase of one literal set, from the FST's start state (made when it
// has none) to a final state of the set's own; stops when `cancellation`
// says so.
RAVIX_API void addContextLiteralPhrases(const boost::shared_ptr<srgs::PronProvider>& pronProvider,
                                        srgs::OovOptions oovOptions, const TokenNormalizationConfig& normalization,
                                        const std::vector<std::string>& phrases,
                                        const boost::shared_ptr<srgs::LabelProvider>& inputLabels,
                                        const boost::shared_ptr<srgs::LabelProvider>& outputLabels,
                                        const boost::shared_ptr<srgs::TokenChecker>& inputChecker,
                                        const boost::shared_ptr<srgs::TokenChecker>& outputChecker,
                                        const PronsFstPassThrough& passThrough, ContextFst& fst,
                                        const ContextFstsTopologyConfig& topology,
                                        const boost::shared_ptr<CancellationCheck>& cancellation);

// True when the build must stop (never without a check).
inline bool isBuildCancelled(const boost::shared_ptr<CancellationCheck>& cancellation) {
  return cancellation && cancellation->isCancelled();
}

}  // namespace ravix
