/*
 * Rescales a lattice's graph and acoustic costs with two configured weights, leaving the input
 * untouched and writing a scaled copy to the output.
 */
#include "ravix/decoder/lattice_reweighter.h"

#include <stdexcept>
#include <utility>

#include "kaldi/lat/lattice-functions.h"

namespace ravix {

LatticeTransformerBase::~LatticeTransformerBase() = default;

LatticeReweighter::LatticeReweighter(boost::shared_ptr<const ReweighterLatticeTransformerProcessorsConfig> config)
    : mConfig(std::move(config)) {
  if (!mConfig) throw std::invalid_argument("LatticeReweighter needs its configuration");
}

void LatticeReweighter::transform(const kaldi::CompactLattice& input, kaldi::CompactLattice* output, int32_t) {
  *output = input;
  // Graph costs take the first weight, acoustic costs the second.
  kaldi::ScaleLattice(kaldi::LatticeScale(mConfig->lmWeight, mConfig->amWeight), output);
}

}  // namespace ravix
