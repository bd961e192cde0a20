// The n-best rescorer: unique n-best paths, determinized into one lattice
// with shared prefixes, then rescored push-forward.
#include "ravix/decoder/nbest_compact_lattice_lm_rescorer.h"

#include <boost/make_shared.hpp>

#include <utility>

#include "fst/determinize.h"
#include "ravix/decoder/compact_lattice_common_divisor.h"
#include "ravix/fstext/compact_lattice_unique_nbest.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char kNbestCompactLatticeLmRescorerSource[] = "decoder/nbest_compact_lattice_lm_rescorer";
constexpr int kNbestThresholdLine = 30;

using DeterminizeOptions =
    fst::DeterminizeFstOptions<kaldi::CompactLatticeArc, CompactLatticeWeightCommonDivisorWithZero>;

}  // namespace

// The push-forward rescorer gets no histogram limit; the n-best threshold is what bounds the work
// here.
NBestCompactLatticeLmRescorer::NBestCompactLatticeLmRescorer(std::unique_ptr<RescoringModelSelector> modelSelector,
                                                             uint32_t nBestThreshold)
    : mPushForward(std::move(modelSelector), PushForwardCompactLatticeLmRescorer::kNoHistogramLimit),
      nBestThreshold(nBestThreshold) {
  // Zero is refused because it would leave no paths to rescore.
  if (nBestThreshold == 0)
    throwRuntimeErrorAt("assertion \"nBestThreshold != 0\" failed", kNbestCompactLatticeLmRescorerSource,
                        kNbestThresholdLine);
}

NBestCompactLatticeLmRescorer::~NBestCompactLatticeLmRescorer() = default;

void NBestCompactLatticeLmRescorer::rescore(const boost::shared_ptr<const kaldi::CompactLattice>& lattice,
                                            boost::shared_ptr<const kaldi::CompactLattice>& rescoredInput,
                                            kaldi::CompactLattice* output, RescoringStatistics& statistics,
                                            const boost::shared_ptr<LargeVocabResultPayload>& payload,
                                            const boost::shared_ptr<SecondPassTravelogueFactory>& travelogues) {
  // Covers only building the n-best lattice. It stops before mPushForward.rescore, which receives
  // the same statistics object, so that call's time is not counted here.
  util::Stopwatch stopwatch(true, true);
  kaldi::CompactLattice paths;
  CompactLatticeUniqueNBest(*lattice, nBestThreshold, &paths);
  // Determinizing merges common prefixes: paths "a b" and "a c" share one arc for "a", which is
  // then rescored once instead of twice.
  const fst::DeterminizeFst<kaldi::CompactLatticeArc> determinized(paths, DeterminizeOptions());
  // DeterminizeFst expands states on demand. Copying it into a CompactLattice does all the work
  // now, inside the timed section, and gives the rescorer a complete lattice.
  const boost::shared_ptr<const kaldi::CompactLattice> nbest = boost::make_shared<kaldi::CompactLattice>(determinized);
  stopwatch.stop();
  // Added to what the statistics already hold, so one object can gather several calls.
  statistics.cpuTimeMicrosec += static_cast<uint32_t>(stopwatch.elapsedCpuUsec());
  statistics.wallTimeMsec += static_cast<uint32_t>(stopwatch.elapsedMsec());
  mPushForward.rescore(nbest, rescoredInput, output, statistics, payload, travelogues);
}

}  // namespace ravix
