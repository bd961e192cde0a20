#include "ravix/results/lattice_dump.h"

#include <stdexcept>

#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

kaldi::CompactLatticeWeight scaledAcoustic(const kaldi::CompactLatticeWeight& weight, float factor) {
  if (weight == kaldi::CompactLatticeWeight::Zero()) return weight;
  const kaldi::LatticeWeight& costs = weight.Weight();
  return kaldi::CompactLatticeWeight(kaldi::LatticeWeight(costs.Value1(), costs.Value2() * factor),
                                     weight.String());
}

}  // namespace

void writeCompactLatticeToDisk(const std::string& directory, const std::string& name,
                               const kaldi::CompactLattice& lattice) {
  const std::string path = directory + "/" + name + ".lattice";
  const std::string wspecifier = "ark:" + path;
  try {
    util::createDirectories(path.substr(0, path.rfind('/')));
    kaldi::CompactLatticeWriter writer(wspecifier);
    writer.Write(name, lattice);
    if (!writer.Close()) throw std::runtime_error("Error closing archive " + path);
  } catch (const std::exception& e) {
    throw std::runtime_error("Exception while writing compact lattice named " + wspecifier + " to disk : " +
                             e.what());
  }
}

std::string speculativeSuffix(AsrResultType resultType, uint64_t resultIndex) {
  if (resultType != ASR_SPECULATIVE) return std::string();
  return "_speculative" + std::to_string(resultIndex);
}

void scaleLatticeAcousticCosts(kaldi::CompactLattice& lattice, float factor) {
  for (fst::StateIterator<kaldi::CompactLattice> states(lattice); !states.Done(); states.Next()) {
    const auto state = states.Value();
    for (fst::MutableArcIterator<kaldi::CompactLattice> arcs(&lattice, state); !arcs.Done(); arcs.Next()) {
      kaldi::CompactLatticeArc arc = arcs.Value();
      arc.weight = scaledAcoustic(arc.weight, factor);
      arcs.SetValue(arc);
    }
    lattice.SetFinal(state, scaledAcoustic(lattice.Final(state), factor));
  }
}

}  // namespace ravix
