// The confidence rows of results_bench: the annotator on the decoded
// utterances' results beside numpy, and the MLP estimator's batch beside
// the bare network runtime.
#ifndef RESULTS_BENCH_CONFIDENCE_ROWS_H
#define RESULTS_BENCH_CONFIDENCE_ROWS_H

#include <memory>
#include <vector>

#include "bench/report.h"
#include "result_stages.h"

namespace results_bench {

void confidenceRows(bench::Report& report, const std::vector<Utterance>& utterances,
                    const std::shared_ptr<ravix::ID2TokenMap>& tokens);

}  // namespace results_bench

#endif
