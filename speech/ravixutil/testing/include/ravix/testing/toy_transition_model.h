// A transition model small enough to reason about in a test: phones 1 to 3,
// one emitting state each with a self-loop and a forward transition (two
// transition ids per phone, in phone order), pdf = phone - 1.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "kaldi/hmm/transition-model.h"

namespace ravix {
namespace test_support {

inline boost::shared_ptr<const kaldi::TransitionModel> makeToyTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  kaldi::HmmTopology topology({entry}, {1, 2, 3}, {0, 0, 0});
  return boost::make_shared<const kaldi::TransitionModel>(
      topology, std::vector<kaldi::TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}});
}

}  // namespace test_support
}  // namespace ravix
