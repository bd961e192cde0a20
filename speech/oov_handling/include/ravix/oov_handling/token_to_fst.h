// Pronunciation FSTs of words the static lexicon lacks (OOV words) and of
// custom pronunciations: phones on the input side against the word's
// graphemes on the output side, between two boundary markers, so that the
// decoder can read the word back from the output labels; and the reader
// that gets the pronunciations back out of such FSTs.
//
// The decoding graph's code knows these under other names:
//   srgs::TokenToFstBuilder          ravix::TokenToFst
//   generateOovPronsFsts             ravix::buildOovFsts
//   buildCustomPronsFst              ravix::buildCustomPronFst
//   srgs::OOVModelingOptions         srgs::OovOptions
//   srgs::OovPronunciationGenerator  srgs::PronProvider (pron_providers.h)
//   extractPronunciations            ravix::readOovPronunciations
//   parsePronsFstName                ravix::wordKeyOfArtifactPath (prons.h)
//   storedPronsFstName               ravix::oovFstPathOfWord (prons.h)
//   findNamespaceDelimiter           ravix::findNamespaceSeparator
//                                    (prons_fst_creator.h)
#pragma once

#include <fst/fst.h>
#include <fst/mutable-fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/prons.h"
#include "srgs/grxml_parser.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace srgs {

class LabelProvider;
class TokenChecker;

enum class OovHandlingMethod : int32_t { BUILD_OOV_FSTS = 0, ADD_OOV_WORDS_TO_SYMBOL_TABLE = 1 };

struct OovOptions {
  std::string oovPhoneSuffix = "[monophone]";
  std::string oovBoundaryBeginToken = "<oov>";
  std::string oovBoundaryEndToken = "</oov>";
  OovHandlingMethod oovHandlingMethod = OovHandlingMethod::BUILD_OOV_FSTS;
  bool treatMultiPronsAsSeparateTokens = false;
  std::string pronIdBeginToken = "{";
  std::string pronIdEndToken = "}";
};

// The grammar parser's failure kind (its text is the kind's name, ": "
// and the message), for an OOV word too long to spell out.
class RAVIX_API GrxmlParserLongOovTokenException : public GrxmlParserException {
 public:
  explicit GrxmlParserLongOovTokenException(const std::string& what);
};

}  // namespace srgs

namespace ravix {

// Longest OOV word, in graphemes, that gets an FST.
constexpr size_t kMaxOovWordGraphemes = 500;
// Longest OOV path, in arcs from the begin marker, that is read back.
constexpr int kMaxOovPathArcs = 30000;

using MutableStdFst = fst::MutableFst<fst::StdArc>;
using PronunciationMap = std::unordered_map<std::string, std::vector<srgs::Pronunciation>>;

// The conversion context of one compile. The tables are not owned; the
// phones and graphemes of the FSTs built are added to them.
class RAVIX_API TokenToFst {
 public:
  TokenToFst(const srgs::OovOptions& options, boost::shared_ptr<srgs::LabelProvider> inputLabels,
             boost::shared_ptr<srgs::LabelProvider> outputLabels, boost::shared_ptr<srgs::TokenChecker> inputChecker,
             boost::shared_ptr<srgs::TokenChecker> outputChecker, fst::SymbolTable* inputTable,
             fst::SymbolTable* outputTable);

  const srgs::OovOptions options;
  const boost::shared_ptr<srgs::LabelProvider> mInputSymbolLabelProvider;
  const boost::shared_ptr<srgs::LabelProvider> mOutputSymbolLabelProvider;
  const boost::shared_ptr<srgs::TokenChecker> mInputSymbolTokenChecker;
  const boost::shared_ptr<srgs::TokenChecker> mOuptutSymbolTokenChecker;
  fst::SymbolTable* const inputTable;
  fst::SymbolTable* const outputTable;
};

// The static model's output label of `token`; std::runtime_error when it
// has none.
RAVIX_API int32_t staticModelOutputLabel(srgs::LabelProvider& labels, const std::string& token);

// FSTs of `word` (its graphemes taken from `spelling`) from the provider's
// pronunciations, appended to `fsts`: one per pronunciation, or one with a
// path per pronunciation. Nothing is built without a provider, for a
// grapheme the output side lacks, or when no pronunciation has all its
// phones; then, with `throwIfUnknown`, std::runtime_error.
RAVIX_API void buildOovFsts(const TokenToFst& context, const std::string& word, const std::string& spelling,
                            std::vector<std::shared_ptr<MutableStdFst>>& fsts,
                            const boost::shared_ptr<srgs::PronProvider>& provider, bool throwIfUnknown,
                            bool fstPerPronunciation, bool optimize);
// The FST of `word` with the given pronunciations (their labels as given).
RAVIX_API void buildCustomPronFst(const TokenToFst& context, const std::shared_ptr<MutableStdFst>& fst,
                                  const std::string& word, const std::vector<srgs::Pronunciation>& prons);

// Labels of every grapheme, in order, each added to `table`; false at the
// first grapheme the output side lacks.
RAVIX_API bool mapGraphemesToOutputLabels(const std::vector<std::string>& graphemes, srgs::LabelProvider& labels,
                                          srgs::TokenChecker& checker, fst::SymbolTable& table,
                                          std::vector<int32_t>& out);
RAVIX_API void addEpsilonSymbols(fst::SymbolTable& input, fst::SymbolTable& output);
RAVIX_API void addOovMarkerSymbols(const srgs::OovOptions& options, int32_t begin, int32_t end,
                                   fst::SymbolTable& output);
// Phone i against grapheme i, the shorter side padded with 0, from `from`
// through new states to `to`.
RAVIX_API void addAlignedPronunciationPath(const srgs::Pronunciation& pron, const std::vector<int32_t>& graphemes,
                                           MutableStdFst& fst, int from, int to);
// Determinized, weights pushed, arcs sorted by input label.
RAVIX_API void optimizeOovFst(MutableStdFst& fst);

// Every path from an OOV begin marker to an end marker adds one
// pronunciation to its word. Paths that dead-end or run longer than
// kMaxOovPathArcs are logged and skipped; nothing is thrown.
RAVIX_API void readOovPronunciations(const fst::StdFst& fst, const std::string& modelName,
                                     const fst::SymbolTable& phones, const fst::SymbolTable& inputSymbols,
                                     const fst::SymbolTable& outputSymbols, const srgs::OovOptions& options,
                                     PronunciationMap& out);

}  // namespace ravix
