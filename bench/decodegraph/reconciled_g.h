// The decoding graph's G over supplemental FSTs reconciled for a
// recognition, beside the stock replace over the same FSTs.
#pragma once

#include "bench/report.h"

void benchReconciledG(bench::Report& report);
