// The neural rows of rescore_bench: the ONNX word model's batched rescoring
// beside bare network-runtime propagations of the same batches.
#pragma once

#include "bench/report.h"

namespace rescore_bench {

// Makes the torch-exported word network, rescores waves of lattice states
// with the ONNX word model and with bare runtime calls (one core, CPU time,
// target <= 1.2, costs checked equal), and prints the network runs per
// lattice (one per wave).
void neuralWordLmRows(bench::Report& report);

}  // namespace rescore_bench
