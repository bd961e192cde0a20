/*
 * Rewrites grammar FSTs in two ways: by splicing pronunciations into them and by composing them
 * with a statistical language model. Both build a new FST, simplify it by epsilon removal and
 * determinization, and sort its arcs by input label. replacePronsInFst leaves its grammar alone
 * and may hand it back, while composeWithSlm relabels and rescales the grammar it is given.
 */
#include "srgs/fst_transforms.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/matcher.h>
#include <fst/project.h>
#include <fst/relabel.h>
#include <fst/replace.h>
#include <fst/reverse.h>
#include <fst/rmepsilon.h>

#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/overlay_symbol_table.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "srgs/compiler_errors.h"

namespace srgs {

namespace {

constexpr int32_t kRootLabel = -3;

void removeTables(fst::StdMutableFst& fst) {
  fst.SetInputSymbols(nullptr);
  fst.SetOutputSymbols(nullptr);
}

// The true also trims states that lie on no complete path, such as the lone start state
// fst::Reverse makes from an empty FST.
void removeEpsilons(fst::StdMutableFst* fst) { fst::RmEpsilon(fst, true); }

}  // namespace

std::shared_ptr<fst::StdVectorFst> replacePronsInFst(std::shared_ptr<fst::StdVectorFst> grammar,
                                                     PronReplacements replacements) {
  // The grammar itself is the root that expansion starts from, so no pronunciation may use
  // kRootLabel.
  replacements.fsts.emplace_back(kRootLabel, grammar.get());
  const fst::ReplaceFst<fst::StdArc> lazy(replacements.fsts, fst::ReplaceFstOptions<fst::StdArc>(kRootLabel));
  replacements.fsts.pop_back();
  // A pronunciation that calls back into the grammar would expand without
  // end: such a replacement is cyclic too, and is not expanded.
  const bool recursive = lazy.CyclicDependencies();
  auto result = std::make_shared<fst::StdVectorFst>();
  if (!recursive) *result = lazy;
  // Determinization is sure to end on an acyclic FST but may run forever on a cyclic one, so the
  // grammar is then returned as it came, without the toEpsilon relabelling.
  if (recursive || result->Properties(fst::kCyclic, true)) {
    ravix::util::logMessage(ravix::util::LOG_DEBUG, "Cyclic FST not replaced.");
    return grammar;
  }
  std::vector<std::pair<fst::StdArc::Label, fst::StdArc::Label>> inputs(replacements.toEpsilon.begin(),
                                                                        replacements.toEpsilon.end());
  fst::Relabel(result.get(), inputs, {});
  // Encoding turns each pair of input and output labels into one label, so determinization sees an
  // acceptor and does not fail where one input has several outputs.
  fst::EncodeMapper<fst::StdArc> encoder(fst::kEncodeLabels, fst::ENCODE);
  fst::Encode(result.get(), &encoder);
  fst::StdVectorFst determinized;
  fst::Determinize(*result, &determinized);
  fst::Decode(&determinized, encoder);
  *result = determinized;
  removeEpsilons(result.get());
  fst::ArcSort(result.get(), fst::ILabelCompare<fst::StdArc>());
  if (result->Properties(fst::kError, false)) {
    RAVIX_THROW_AT("assertion \"!replaceFst->Properties(fst::kError, false)\" failed");
  }
  return result;
}

void composeWithSlm(std::shared_ptr<fst::StdVectorFst>& result, const std::shared_ptr<fst::StdVectorFst>& grammar,
                    const std::shared_ptr<const StatisticalLM>& slm, double grammarScale, double slmScale) {
  if (grammarScale == 0) throw UserErrorException("Invalid input SLM. When doing SLM composition, grammar scale can't be 0.");
  if (slmScale == 0) throw UserErrorException("Invalid input SLM. When doing SLM composition, slm scale can't be 0.");
  const fst::ArcMapFst<fst::StdArc, fst::StdArc, WeightScaleMapper> scaledSlm(
      *slm->fst, WeightScaleMapper(static_cast<float>(slmScale)));
  const fst::SymbolTable& lmSymbols = *slm->symbols;
  const int64_t unk = lmSymbols.Find("<unk>");
  fst::OverlaySymbolTable overlay(&lmSymbols, "<unspecified>");

  fst::RelabelPairs inputs, outputs;
  if (const fst::SymbolTable* table = grammar->InputSymbols()) {
    for (const auto& item : *table) {
      int64_t mapped = lmSymbols.Find(item.Symbol());
      // Words the language model lacks share its "<unk>" label on the input side; the output side
      // keeps their real text.
      if (mapped == fst::kNoSymbol) mapped = unk;
      if (mapped != item.Label()) inputs.emplace_back(item.Label(), mapped);
    }
  }
  if (const fst::SymbolTable* table = grammar->OutputSymbols()) {
    int64_t next = slm->nonterminalStart;
    fst::NonterminalKeyAssigner nonterminals{&overlay, &next};
    for (const auto& item : *table) {
      const int64_t key = item.Label();
      // New output words go into the overlay, so the language model's own table stays as it is.
      const int64_t mapped =
          key < 0 ? nonterminals.CheckNonterminalKey(key, item.Symbol()) : overlay.AddSymbol(item.Symbol());
      if (mapped != key) outputs.emplace_back(key, mapped);
    }
  }
  removeTables(*grammar);
  if (!inputs.empty() || !outputs.empty()) fst::Relabel(grammar.get(), inputs, outputs);
  removeTables(*grammar);
  if (grammar->Start() != fst::kNoStateId) {
    fst::ArcMap(grammar.get(), WeightScaleMapper(static_cast<float>(grammarScale)));
  }

  const int64_t phi = lmSymbols.Find("<phi>");
  using Sorted = fst::SortedMatcher<fst::StdFst>;
  using Phi = fst::PhiMatcher<Sorted>;
  fst::ComposeFstOptions<fst::StdArc, Phi> options;
  // Grammar words are looked up among the model's output labels, which must be sorted for this.
  // Where a state has no arc for a word, its "<phi>" arc is followed as a back-off; a model
  // without "<phi>" gets kNoLabel, which turns that off. The composition takes ownership of both
  // matchers.
  options.matcher1 = new Phi(scaledSlm, fst::MATCH_OUTPUT, phi == fst::kNoSymbol ? fst::kNoLabel : phi, false,
                             fst::MATCHER_REWRITE_AUTO);
  options.matcher2 = new Phi(*grammar, fst::MATCH_NONE, fst::kNoLabel);
  auto composed = std::make_shared<fst::StdVectorFst>(fst::ComposeFst<fst::StdArc>(scaledSlm, *grammar, options));
  fst::Connect(composed.get());
  fst::Project(composed.get(), fst::ProjectType::OUTPUT);
  // Epsilons are removed once in each direction. The second reversal restores the direction but
  // adds a new start state with epsilon arcs, hence the second removal.
  fst::StdVectorFst reversed;
  fst::Reverse(*composed, &reversed);
  removeEpsilons(&reversed);
  fst::Reverse(reversed, composed.get());
  removeEpsilons(composed.get());
  auto determinized = std::make_shared<fst::StdVectorFst>();
  fst::Determinize(*composed, determinized.get());

  fst::SymbolTable compact;
  compact.AddSymbol("<eps>", 0);
  for (fst::StateIterator<fst::StdVectorFst> s(*determinized); !s.Done(); s.Next()) {
    for (fst::MutableArcIterator<fst::StdVectorFst> a(determinized.get(), s.Value()); !a.Done(); a.Next()) {
      fst::StdArc arc = a.Value();
      const std::string text = overlay.Find(arc.olabel);
      // Keys follow the order of first use: if labels 57 and 912 come first they become 1 and 2,
      // and a repeat of 57 finds 1 again. Negative keys are kept.
      const int64_t key = arc.olabel < 0 ? compact.AddSymbol(text, arc.olabel) : compact.AddSymbol(text);
      arc.ilabel = arc.olabel = static_cast<fst::StdArc::Label>(key);
      a.SetValue(arc);
    }
  }
  determinized->SetInputSymbols(&compact);
  determinized->SetOutputSymbols(&compact);
  fst::ArcSort(determinized.get(), fst::ILabelCompare<fst::StdArc>());
  if (determinized->Start() == fst::kNoStateId) {
    throw std::runtime_error("Error after compose with LM Fst, the composed fst is empty.");
  }
  // Set last, so a failed composition leaves the caller's pointer as it was, though the grammar
  // may already be changed.
  result = determinized;
}

}  // namespace srgs
