// The LM-lookup rows of the decoding-graph benchmark.
#pragma once

#include <string>

#include "bench/report.h"

namespace decodegraph {

// RavixNgramLm and RavixHashQuantLm transitions beside the same back-off
// walk over a std::unordered_map; model files go to `dir`.
void benchLmLookups(bench::Report& report, const std::string& dir);

}  // namespace decodegraph
