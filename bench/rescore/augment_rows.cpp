#include "augment_rows.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/determinize.h>
#include <fst/matcher.h>
#include <fst/project.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-path.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench/random_lattices.h"
#include "bench/timing.h"
#include "kaldi/lat/lattice-functions.h"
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

using kaldi::CompactLattice;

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

fst::StdVectorFst peerAugment(const CompactLattice& lattice, const fst::StdVectorFst& g2g) {
  using Phi = fst::PhiMatcher<fst::SortedMatcher<fst::StdFst>>;
  const fst::StdVectorFst words = bench::wordAcceptor(lattice);
  fst::ComposeFstOptions<fst::StdArc, Phi> options;
  options.matcher1 = new Phi(words, fst::MATCH_NONE, fst::kNoLabel);
  options.matcher2 = new Phi(g2g, fst::MATCH_INPUT, kPhiLabel, true, fst::MATCHER_REWRITE_ALWAYS);
  fst::StdVectorFst composed(fst::ComposeFst<fst::StdArc>(words, g2g, options));
  fst::Project(&composed, fst::ProjectType::OUTPUT);
  fst::RmEpsilon(&composed);
  return fst::StdVectorFst(fst::DeterminizeFst<fst::StdArc>(composed));
}

struct Best {
  std::vector<int32_t> words;
  double cost = INFINITY;
};

Best bestOf(const fst::StdVectorFst& words) {
  fst::StdVectorFst path;
  fst::ShortestPath(words, &path);
  Best best;
  if (path.Start() == fst::kNoStateId) return best;
  best.cost = 0;
  for (auto s = path.Start();;) {
    fst::ArcIterator<fst::StdVectorFst> arcs(path, s);
    if (arcs.Done()) {
      best.cost += path.Final(s).Value();
      return best;
    }
    if (arcs.Value().olabel != 0) best.words.push_back(arcs.Value().olabel);
    best.cost += arcs.Value().weight.Value();
    s = arcs.Value().nextstate;
  }
}

}  // namespace

void augmenterRows(bench::Report& report, const std::vector<boost::shared_ptr<const CompactLattice>>& lattices) {
  const fst::StdVectorFst g2g = g2gFst();
  auto config = boost::make_shared<ravix::FstMatcherConfig>();
  config->fstName = "g2g";
  config->phiLabel = kPhiLabel;
  ravix::G2GFstProvider provider(config, boost::make_shared<OneFst>(g2g));
  // The peer does not minimise; neither do we.
  ravix::LatticeAugmenter augmenter(provider.getReplaceFst(), nullptr, kPhiLabel, ravix::LatticeAugmenter::kNoLabel,
                                    false, false, "", 1.0f);
  std::vector<CompactLattice> ours(lattices.size());
  std::vector<fst::StdVectorFst> peer(lattices.size());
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
          for (size_t i = 0; i < lattices.size(); ++i) peer[i] = peerAugment(*lattices[i], g2g);
        });
      });
  int differing = 0;
  double largest = 0;
  for (size_t i = 0; i < lattices.size(); ++i) {
    const Best a = bestOf(bench::wordAcceptor(ours[i]));
    const Best b = bestOf(peer[i]);
    const double difference = std::fabs(a.cost - b.cost);
    if (a.words != b.words || !(difference <= kCostTolerance)) ++differing;
    if (std::isfinite(difference)) largest = std::max(largest, difference);
  }
  printf("augmenting with a %d-arc G2G FST and OpenFST's composition, epsilon removal and determinisation: "
         "difference: best paths differing %d of %zu, largest cost difference %s\n",
         kG2GArcs, differing, lattices.size(), bench::number(largest).c_str());
  report.expect(differing == 0, "the augmented best paths differ from the composition's");
  const double perLattice = 1e3 / static_cast<double>(lattices.size());
  const double oursMs = times.bestOurs() * perLattice;
  const double peerMs = times.bestPeer() * perLattice;
  report.compare("lattice augmentation with a 5,000-arc G2G FST, CPU time per lattice (OpenFST's composition of the "
                 "lattice acceptor with the FST, epsilon removal and determinisation as peer; ratio ours / peer)",
                 oursMs, peerMs, "ms", oursMs / peerMs, bench::atMost(kTarget));
}

}  // namespace rescore_bench
