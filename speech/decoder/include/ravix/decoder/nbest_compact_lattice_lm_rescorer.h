// Rescores only the n best distinct word sequences of a lattice: they are
// cut out, merged into a prefix-shared lattice and rescored push-forward
// without pruning, so that an expensive model's cost depends on n rather
// than on the lattice.
#pragma once

#include <cstdint>
#include <memory>

#include "ravix/decoder/compact_lattice_lm_rescorer.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API NBestCompactLatticeLmRescorer : public CompactLatticeLmRescorer {
 public:
  // Takes the selector; an `nBestThreshold` of 0 fails the engine's
  // assertion.
  NBestCompactLatticeLmRescorer(std::unique_ptr<RescoringModelSelector> modelSelector, uint32_t nBestThreshold);
  ~NBestCompactLatticeLmRescorer() override;

  // `rescoredInput` becomes the n-best lattice that is rescored.
  void rescore(const boost::shared_ptr<const kaldi::CompactLattice>& lattice,
               boost::shared_ptr<const kaldi::CompactLattice>& rescoredInput, kaldi::CompactLattice* output,
               RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload,
               const boost::shared_ptr<SecondPassTravelogueFactory>& travelogues) override;

 private:
  PushForwardCompactLatticeLmRescorer mPushForward;
  uint32_t nBestThreshold;
};

}  // namespace ravix
