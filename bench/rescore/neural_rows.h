// The neural rows of rescore_bench: the ONNX word model's push-forward
// rescoring of the benchmark's lattices beside bare network-runtime
// propagations of the same batches.
#pragma once

#include <boost/shared_ptr.hpp>
#include <fst/symbol-table.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/report.h"
#include "kaldi/lat/kaldi-lattice.h"

namespace rescore_bench {

// Word i of the list gets id i.
std::shared_ptr<fst::SymbolTable> wordTable(const std::vector<std::string>& words);

// Writes the neural-model tests' torch-exported networks and embeddings
// into a new temporary folder and names it; empty on failure. The caller
// removes it.
std::string makeNetworks();

// Makes the torch-exported word network, rescores the lattices with the
// ONNX word model (push-forward, a histogram limit per state) and replays
// the batches the model was asked with bare runtime calls (one core, CPU
// time, target <= 1.2, every cost checked equal), and prints the network
// runs per lattice beside its waves (at most one run per wave).
void neuralWordLmRows(bench::Report& report,
                      const std::vector<boost::shared_ptr<const kaldi::CompactLattice>>& lattices);

}  // namespace rescore_bench
