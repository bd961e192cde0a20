// Minimum-Bayes-risk decoding of a compact lattice into a confusion
// network (sausage), after Xu et al., "Minimum Bayes risk decoding and
// system combination based on a recursion for edit distance" (2011): the
// hypothesis R is refined until it stops changing; each position of R
// (with epsilon positions between its words) is a bin of competing words
// with their posteriors, and every entry records the lattice arc its
// posterior mostly came from.
//
// The lattice's costs must already carry the wanted scales; the weights'
// strings give the frame times.
#ifndef KALDI_LAT_SAUSAGES_H_
#define KALDI_LAT_SAUSAGES_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"

namespace kaldi {

struct KALDI_API MinimumBayesRiskOptions {
  // Bin times are chained: each bin starts where the previous one ends
  // (the first at 0). Otherwise a bin's start is only raised to the
  // previous end where they would overlap.
  bool chainBins = false;
  // Refine the hypothesis; false keeps the lattice's best path.
  bool decode_mbr = true;
  // Refinement rounds before giving up with a warning.
  int32_t max_iterations = 100;
};

// A lattice arc: its source state and its position among the state's arcs.
struct KALDI_API MbrArc {
  int32_t state = -1;
  int32_t arc_index = -1;
  bool Valid() const { return state >= 0; }
};

class KALDI_API MinimumBayesRisk {
 public:
  // Fails with "Cycles detected in lattice." for a cyclic lattice; warns
  // "Utterance does not have a final-state." (and gives no bins) or
  // "Utterance does not seem to have a consistent length."; warns
  // "Iterating too many times in MbrDecode; stopping." at the round limit.
  explicit MinimumBayesRisk(const CompactLattice &clat, MinimumBayesRiskOptions opts = MinimumBayesRiskOptions());

  // The hypothesis without epsilons.
  const std::vector<int32_t> &GetOneBest() const { return one_best_; }
  // Per bin: (word, posterior), best first; word 0 is epsilon.
  const std::vector<std::vector<std::pair<int32_t, float>>> &GetSausageStats() const { return gamma_; }
  // Per bin, parallel to the stats: the arc each entry came from (none for
  // epsilon entries).
  const std::vector<std::vector<MbrArc>> &GetSausageArcs() const { return gamma_arcs_; }
  // Per bin: (start, end) in frames.
  const std::vector<std::pair<float, float>> &GetSausageTimes() const { return sausage_times_; }
  // The expected edit distance of the hypothesis.
  float GetBayesRisk() const { return static_cast<float>(L_); }

 private:
  struct Arc {
    int32_t start_node;  // 1-based node of the source state
    int32_t word;
    double loglike;
    MbrArc ref;
  };

  bool PrepareLattice(const CompactLattice &clat);
  void AccStats();
  void MbrDecode();
  void ComputeTimes();

  MinimumBayesRiskOptions opts_;
  // Per node (1-based, topological order, the last a super-final node):
  // the arcs that enter it.
  std::vector<std::vector<Arc>> pre_;
  std::vector<double> node_times_;
  std::vector<int32_t> R_;
  double L_ = 0;
  std::vector<std::vector<std::pair<int32_t, float>>> gamma_;
  std::vector<std::vector<MbrArc>> gamma_arcs_;
  // Per bin: summed (start, end) times and their weight, from the arcs
  // aligned with the bin.
  std::vector<std::pair<double, double>> time_sums_;
  std::vector<double> time_weights_;
  std::vector<std::pair<float, float>> sausage_times_;
  std::vector<int32_t> one_best_;
};

// Frame time of every state (the length of the transition-id strings
// before it); returns the utterance length. The lattice must be
// topologically sorted ("Input lattice must be topologically sorted.").
KALDI_API int32_t CompactLatticeStateTimes(const CompactLattice &clat, std::vector<int32_t> *times);

}  // namespace kaldi

#endif  // KALDI_LAT_SAUSAGES_H_
