// The multi-decoder's rows of decoder_bench.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "bench/report.h"
#include "fst/adapt/openfst.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/primitives/frame_payload.h"
#include "search_rows.h"

namespace decoder_bench {

// Two lattice subunits over the graph in one multi-decoder, on the first
// 1,000 frames: "threads"
// beside "none" (wall time, target <= 0.6, on every core the process may
// use) and "none" beside one subunit alone (process CPU time, target <=
// 2.1, in rounds of their own); combined results and best paths checked
// equal. In the rounds of process CPU time, the floor of "none": two
// subunits alone one after the other over the same frames, printed as the
// reason under a missed row. For the fastest
// round of either side, where each decoding thread's wall time went: on a
// core, waiting for one, blocked; for the fastest "none" round, each
// subunit's time and what "threads" would take of it with both subunits
// side by side at the first one's cost (a reason under the row when that
// is above the target, and when the missing round's threads waited for a
// core for a tenth of it or more). In the same rounds, the floor of
// "threads": two subunits alone side by side on threads of their own, fed
// the frames directly, pruning on their gofers or on their own threads
// (the faster counts), printed as the reason under a missed row.
void multiDecoderRows(bench::Report& report, const fst::StdVectorFst& graph,
                      const std::vector<boost::shared_ptr<ravix::FramePayload>>& payloads,
                      const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive);

}  // namespace decoder_bench
