// A second-pass rescorer of compact lattices: takes a result's lattice and
// writes a new one whose graph costs include the costs of a language model
// chosen for that result. The result chain applies its rescorers one after
// the other.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix_export.h"

namespace ravix {

struct LargeVocabResultPayload;
class SecondPassTravelogueFactory;

// The caller's counters; a rescoring adds to them and never resets them.
struct RescoringStatistics {
  // Transition results plus final costs the language model returned.
  uint32_t numQueries = 0;
  uint32_t numBatchQueries = 0;
  uint32_t cpuTimeMicrosec = 0;
  uint32_t wallTimeMsec = 0;
  uint32_t modelSelectionCpuTimeMicrosec = 0;
};

class RAVIX_API CompactLatticeLmRescorer {
 public:
  CompactLatticeLmRescorer() = default;
  CompactLatticeLmRescorer(const CompactLatticeLmRescorer&) = delete;
  CompactLatticeLmRescorer& operator=(const CompactLatticeLmRescorer&) = delete;

  // Rescores `lattice` (left unchanged) into `output`, which the caller has
  // emptied. `rescoredInput` is set first, to the lattice actually being
  // rescored, so that a caller catching a failure can write it out.
  // `payload` and `travelogues` may be empty. Failures are exceptions.
  virtual void rescore(const boost::shared_ptr<const kaldi::CompactLattice>& lattice,
                       boost::shared_ptr<const kaldi::CompactLattice>& rescoredInput, kaldi::CompactLattice* output,
                       RescoringStatistics& statistics, const boost::shared_ptr<LargeVocabResultPayload>& payload,
                       const boost::shared_ptr<SecondPassTravelogueFactory>& travelogues) = 0;
  virtual ~CompactLatticeLmRescorer();
};

}  // namespace ravix
