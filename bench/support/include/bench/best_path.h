// The words and cost of a decoder's best path, for the benchmarks that
// check a decode against its floor. Header only (the support library links
// neither OpenFST nor the decoder): `Lattice` is a linear lattice FST whose
// weights carry two costs (Value1, Value2).
#ifndef BENCH_BEST_PATH_H
#define BENCH_BEST_PATH_H

#include <fst/fst.h>

#include <vector>

namespace bench {

struct BestPath {
  std::vector<int> words;
  double cost = 0;
  bool found = false;
};

// Walks `path` from its start: its output labels are the words, its arc and
// final weights the cost.
template <class Lattice>
BestPath walkBestPath(const Lattice& path) {
  BestPath best;
  best.found = true;
  for (auto s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<Lattice> a(path, s);
    if (a.Done()) {
      best.cost += path.Final(s).Value1() + path.Final(s).Value2();
      break;
    }
    const auto& arc = a.Value();
    if (arc.olabel != 0) best.words.push_back(arc.olabel);
    best.cost += arc.weight.Value1() + arc.weight.Value2();
    s = arc.nextstate;
  }
  return best;
}

}  // namespace bench

#endif
