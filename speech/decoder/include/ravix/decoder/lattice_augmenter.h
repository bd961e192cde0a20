// Passes every word path of a lattice through a word-to-word (G2G) FST that
// may rewrite, insert and delete words and add costs, with optional phi
// ("otherwise") and sigma ("any word") labels on its input side. Surviving
// arcs keep the acoustic cost and alignment of the lattice arc they came
// from; their graph cost moves towards the composed one by the scale
// factor. The result is epsilon-free, determinized and, when asked,
// minimized.
#pragma once

#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravix/decoder/g2g_fst_provider.h"
#include "ravix/decoder/lattice_transformer_base.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LatticeAugmenter : public LatticeTransformerBase {
 public:
  using G2GFst = G2GFstProvider::ReplaceFst;
  // The label value that turns phi or sigma matching off.
  static constexpr int32_t kNoLabel = -1;

  // `g2gFst` must be set; `wordSymbols` (may be empty) relabels the result
  // onto a symbol table of its words. Dumps go to `debugDirectory` when
  // `debugMode` is set and it is not empty.
  LatticeAugmenter(boost::shared_ptr<G2GFst> g2gFst, boost::shared_ptr<const RuntimeSymbolTable> wordSymbols,
                   int32_t phiLabel, int32_t sigmaLabel, bool doMinimization, bool debugMode,
                   std::string debugDirectory, float scaleFactor);

  // A lattice that no path of the G2G FST accepts comes out unchanged.
  // The G2G FST is expanded on the caller's thread: an augmenter and the
  // FST it shares serve one thread at a time.
  void transform(const kaldi::CompactLattice& input, kaldi::CompactLattice* output, int32_t utteranceKey) override;

 private:
  fst::StdVectorFst convertLattice(const kaldi::CompactLattice& input);
  template <class G2GMatcher>
  fst::StdVectorFst compose(const fst::StdVectorFst& converted, G2GMatcher* matcher) const;
  fst::StdVectorFst composeWithG2G(const fst::StdVectorFst& converted) const;
  void composedFstToLattice(const kaldi::CompactLattice& input, fst::StdVectorFst composed,
                            kaldi::CompactLattice* output) const;
  kaldi::CompactLatticeArc foldArc(const kaldi::CompactLattice& input, const fst::StdArc& composed) const;
  void finishLattice(kaldi::CompactLattice* output) const;
  void relabel(kaldi::CompactLattice* output) const;
  bool dumps() const { return mDebugMode && !mDebugDirectory.empty(); }
  void dumpFst(const fst::StdFst& fst, const std::string& file) const;

  boost::shared_ptr<G2GFst> mG2GFst;
  boost::shared_ptr<const RuntimeSymbolTable> mWordSymbols;
  int32_t mPhiLabel;
  int32_t mSigmaLabel;
  bool mDoMinimization;
  bool mDebugMode;
  std::string mDebugDirectory;
  float mScaleFactor;
  // Entry k-1: the lattice arc (state, position) or final weight (state,
  // -1) behind input label k of the converted FST.
  std::vector<std::pair<int32_t, int32_t>> mStateArcIndices;
};

}  // namespace ravix
