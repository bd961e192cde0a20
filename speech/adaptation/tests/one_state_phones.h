// The adaptation tests' transition model: one-state phones 1..n, phone p
// on pdf p - 1, and the transition id that aligns a frame to a pdf.
#pragma once

#include <vector>

#include "kaldi/hmm/hmm-topology.h"
#include "kaldi/hmm/transition-model.h"

namespace ravix {
namespace adaptation_test {

inline kaldi::TransitionModel OneStatePhones(int phones) {
  using State = kaldi::HmmTopology::HmmState;
  const kaldi::HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> ids, entries;
  std::vector<kaldi::TransitionModel::Tuple> tuples;
  for (int p = 0; p < phones; ++p) {
    ids.push_back(p + 1);
    entries.push_back(0);
    tuples.push_back({p + 1, 0, p});
  }
  return kaldi::TransitionModel(kaldi::HmmTopology({one}, ids, entries), tuples);
}

inline int32_t TransitionIdOfPdf(const kaldi::TransitionModel& transitions, int pdf) {
  return transitions.PairToTransitionId(transitions.TupleToTransitionState(pdf + 1, 0, pdf), 0);
}

}  // namespace adaptation_test
}  // namespace ravix
