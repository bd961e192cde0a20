// The online determiniser's row of the decoding-graph benchmark.
#pragma once

#include "bench/report.h"

void benchOnlineDeterminizer(bench::Report& report);
