// The tarvek decoder's and the union FST's rows of decoder_bench.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/report.h"
#include "fst/adapt/openfst.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/primitives/frame_payload.h"

namespace decoder_bench {

struct Path {
  std::vector<int32_t> words;
  double cost = 0;
};

// TarvekDecoder without a language model behind the decoder processor
// beside the landed faster search (its best path given, its run timed by
// `timedPeer`): CPU time per frame, target <= 1.2, best paths equal.
void tarvekRow(bench::Report& report, const fst::StdVectorFst& graph,
               const std::vector<boost::shared_ptr<ravix::FramePayload>>& payloads,
               const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
               const Path& peer, const std::function<double()>& timedPeer);

// The lattice search (`search`) over a union FST of the graph and a copy
// with other words beside the same search over their fstunion made a
// VectorFst: CPU time, target <= 1.3, best paths equal.
void unionLatticeRow(bench::Report& report, const fst::StdVectorFst& graph,
                     const std::function<Path(const fst::StdFst&)>& search);

}  // namespace decoder_bench
