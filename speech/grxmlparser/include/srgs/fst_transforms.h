// Two transformations of grammar FSTs in a compile: pronunciation
// placeholders replaced by the pronunciation FSTs, and a grammar weighted
// by a statistical LM.
#pragma once

#include <fst/arc-map.h>
#include <fst/mutable-fst.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ravix_export.h"
#include "srgs/smc_registry.h"

namespace srgs {

struct PronReplacements {
  std::vector<std::pair<int32_t, const fst::StdFst*>> fsts;  // (nonterminal label, pronunciation FST)
  std::vector<std::pair<int32_t, int32_t>> toEpsilon;        // (nonterminal label, 0)
};

// The grammar with its placeholders replaced, determinised and without
// epsilons; the grammar itself when the replacement would be cyclic.
RAVIX_API std::shared_ptr<fst::StdVectorFst> replacePronsInFst(std::shared_ptr<fst::StdVectorFst> grammar,
                                                               PronReplacements replacements);

// Multiplies every weight by a scale.
class RAVIX_API WeightScaleMapper {
 public:
  explicit WeightScaleMapper(float scale) : scale_(scale) {}
  fst::StdArc operator()(const fst::StdArc& arc) const {
    if (arc.weight == fst::TropicalWeight::Zero()) return arc;
    return fst::StdArc(arc.ilabel, arc.olabel, arc.weight.Value() * scale_, arc.nextstate);
  }
  fst::MapFinalAction FinalAction() const { return fst::MAP_NO_SUPERFINAL; }
  fst::MapSymbolsAction InputSymbolsAction() const { return fst::MAP_COPY_SYMBOLS; }
  fst::MapSymbolsAction OutputSymbolsAction() const { return fst::MAP_COPY_SYMBOLS; }
  uint64_t Properties(uint64_t props) const { return props & fst::kWeightInvariantProperties; }

 private:
  float scale_;
};

// The grammar (changed in place: put into the LM's symbols, scaled) composed
// with the scaled LM through back-off matching, as a compact deterministic
// acceptor with a table of its own.
RAVIX_API void composeWithSlm(std::shared_ptr<fst::StdVectorFst>& result, const std::shared_ptr<fst::StdVectorFst>& grammar,
                              const std::shared_ptr<const StatisticalLM>& slm, double grammarScale, double slmScale);

}  // namespace srgs
