#include "augment_rows.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/determinize.h>
#include <fst/matcher.h>
#include <fst/project.h>
#include <fst/rmepsilon.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <deque>
#include <string>

#include "bench/timing.h"
#include "numbered_lattice.h"
#include "ravix/decoder/g2g_fst_provider.h"
#include "ravix/decoder/lattice_augmenter.h"
#include "ravix/decoder/universal_fst_source.h"

namespace rescore_bench {
namespace {

constexpr int kG2GArcs = 5000;
// Above every word of the random graph.
constexpr int kPhiLabel = 20001;
constexpr int kRounds = 3;
constexpr double kTarget = 1.5;
constexpr double kCostTolerance = 1e-2;
// The augmenter's composition cache and determinisation delta.
constexpr size_t kComposeCacheBytes = 8388608;
constexpr float kDelta = 1.0f / 1024.0f;

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::LatticeArc;

// One state: words 1 .. 4,999 kept at a cost, rewritten to the next word
// or deleted, in turn; a phi loop copies every other word.
fst::StdVectorFst g2gFst() {
  fst::StdVectorFst g2g;
  g2g.AddState();
  g2g.SetStart(0);
  g2g.SetFinal(0, fst::TropicalWeight::One());
  for (int word = 1; word < kG2GArcs; ++word) {
    const int kind = word % 3;
    const int out = kind == 0 ? word + 1 : kind == 1 ? word : 0;
    g2g.AddArc(0, fst::StdArc(word, out, kind == 1 ? 0.1f : 0.5f, 0));
  }
  g2g.AddArc(0, fst::StdArc(kPhiLabel, kPhiLabel, fst::TropicalWeight::One(), 0));
  fst::ArcSort(&g2g, fst::ILabelCompare<fst::StdArc>());
  return g2g;
}

class OneFst : public ravix::UniversalFstSource {
 public:
  explicit OneFst(const fst::StdVectorFst& g2g)
      : UniversalFstSource(nullptr, nullptr), fst_(boost::make_shared<fst::StdVectorFst>(g2g)) {}
  FstAndKind lookupFst(const std::string&) const override { return {fst_, 0}; }
  FstAndKind lookupFstWithoutPlaceholder(const std::string&) const override { return {fst_, 0}; }

 private:
  ravix::ConstStdFstPtr fst_;
};

// The same lattice and FST through the same library operations as the
// augmenter, both costs and the alignments carried: the numbered lattice
// composed with the FST (phi matching on its input side rewritten the same
// way, the same composition cache), the alignments put back, then the same
// epsilon removal and determinisation (delta, common divisor of the
// alignments) of the compact lattice.
CompactLattice peerAugment(const CompactLattice& lattice, const fst::VectorFst<LatticeArc>& g2g) {
  using Phi = fst::PhiMatcher<fst::SortedMatcher<fst::Fst<LatticeArc>>>;
  using Determinize = fst::DeterminizeFstOptions<CompactLatticeArc, kaldi::CompactLatticeWeightCommonDivisor>;
  std::vector<const std::vector<int32_t>*> alignments;
  std::deque<std::vector<int32_t>> finals;
  const kaldi::Lattice numbered = numberedLattice(lattice, &alignments, &finals);
  fst::ComposeFstOptions<LatticeArc, Phi> options;
  options.gc_limit = kComposeCacheBytes;
  options.matcher1 = new Phi(numbered, fst::MATCH_NONE, fst::kNoLabel);
  options.matcher2 = new Phi(g2g, fst::MATCH_INPUT, kPhiLabel, true, fst::MATCHER_REWRITE_ALWAYS);
  CompactLattice compact = withAlignments(kaldi::Lattice(fst::ComposeFst<LatticeArc>(numbered, g2g, options)), alignments);
  fst::RmEpsilon(&compact);
  return CompactLattice(fst::DeterminizeFst<CompactLatticeArc>(compact, Determinize(fst::CacheOptions(), kDelta)));
}

}  // namespace

void augmenterRows(bench::Report& report, const std::vector<boost::shared_ptr<const CompactLattice>>& lattices) {
  const fst::StdVectorFst g2g = g2gFst();
  const fst::VectorFst<LatticeArc> peerG2G = latticeFst(g2g);
  auto config = boost::make_shared<ravix::FstMatcherConfig>();
  config->fstName = "g2g";
  config->phiLabel = kPhiLabel;
  ravix::G2GFstProvider provider(config, boost::make_shared<OneFst>(g2g));
  // The peer does not minimise; neither do we.
  ravix::LatticeAugmenter augmenter(provider.getReplaceFst(), nullptr, kPhiLabel, ravix::LatticeAugmenter::kNoLabel,
                                    false, false, "", 1.0f);
  std::vector<CompactLattice> ours(lattices.size());
  std::vector<CompactLattice> peer(lattices.size());
  const bench::Blocks times = bench::alternate(
      kRounds,
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < lattices.size(); ++i) {
            ours[i].DeleteStates();
            augmenter.transform(*lattices[i], &ours[i], 0);
          }
        });
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < lattices.size(); ++i) peer[i] = peerAugment(*lattices[i], peerG2G);
        });
      });
  const BestPathDifferences differences = compareBestPaths(ours, peer, kCostTolerance);
  printf("augmenting with a %d-arc G2G FST and OpenFST's composition, epsilon removal and determinisation of the "
         "compact lattice, alignments carried: difference: best paths (words, alignments) differing %d of %zu, largest cost "
         "difference %s\n",
         kG2GArcs, differences.differing, lattices.size(), bench::number(differences.largestCost).c_str());
  report.expect(differences.differing == 0, "the augmented best paths differ from the composition's");
  const double perLattice = 1e3 / static_cast<double>(lattices.size());
  const double oursMs = times.bestOurs() * perLattice;
  const double peerMs = times.bestPeer() * perLattice;
  report.compare("lattice augmentation with a 5,000-arc G2G FST, CPU time per lattice (OpenFST's composition of the "
                 "lattice's words, both costs and alignment numbers with the FST, epsilon removal and determinisation "
                 "of the compact lattice as peer; ratio ours / peer)",
                 oursMs, peerMs, "ms", oursMs / peerMs, bench::atMost(kTarget));
}

}  // namespace rescore_bench
