// Lattices: OpenFST vector FSTs over Kaldi's lattice weights.
//   Lattice:        input labels transition ids, output labels words,
//                   weights (graph cost, acoustic cost);
//   CompactLattice: acceptors over words whose weights carry the
//                   transition ids as strings.
// In an archive a compact lattice is OpenFST's binary FST form (arc type
// "compactlattice44") after Kaldi's binary header; the text form is the
// AT&T listing with "graph,acoustic,id_id_..." weights and a blank line at
// its end.
#ifndef KALDI_LAT_KALDI_LATTICE_H_
#define KALDI_LAT_KALDI_LATTICE_H_

#include <cstdint>
#include <istream>
#include <ostream>

#include "kaldi/lat/lattice-weight.h"
#include "kaldi/util/kaldi-table.h"

namespace kaldi {

typedef fst::LatticeWeightTpl<float> LatticeWeight;
typedef fst::CompactLatticeWeightTpl<LatticeWeight, int32_t> CompactLatticeWeight;
typedef fst::CompactLatticeWeightCommonDivisorTpl<LatticeWeight, int32_t> CompactLatticeWeightCommonDivisor;
typedef fst::ArcTpl<LatticeWeight> LatticeArc;
typedef fst::ArcTpl<CompactLatticeWeight> CompactLatticeArc;
typedef fst::VectorFst<LatticeArc> Lattice;
typedef fst::VectorFst<CompactLatticeArc> CompactLattice;

// Write fails with a Kaldi error on a stream error; Read fails on
// malformed input and leaves *clat as it was.
KALDI_API void WriteCompactLattice(std::ostream &os, bool binary, const CompactLattice &clat);
KALDI_API void ReadCompactLattice(std::istream &is, bool binary, CompactLattice *clat);

// The archive holder of compact lattices.
class KALDI_API CompactLatticeHolder {
 public:
  typedef CompactLattice T;
  static bool Write(std::ostream &os, bool binary, const T &t);
  void Read(std::istream &is, bool binary);
  T &Value() { return t_; }
  const T &Value() const { return t_; }
  void Clear() { t_.DeleteStates(); }

 private:
  T t_;
};

typedef TableWriter<CompactLatticeHolder> CompactLatticeWriter;
typedef SequentialTableReader<CompactLatticeHolder> SequentialCompactLatticeReader;

}  // namespace kaldi

#endif  // KALDI_LAT_KALDI_LATTICE_H_
