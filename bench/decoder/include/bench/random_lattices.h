// The lattices of the random decoding problem, as the lattice decoder makes
// them: the lattice search, a garbage-collection step of the online
// determiniser over every frame but the newest at each prune interval
// (every 25 frames, a minimum frontier advance of 50, no frontier delay
// limit, at most 5 string-repository rebuilds), then the final lattice,
// sorted topologically when the determiniser did not leave it so, with the
// search counts of every frame's emitting pass when asked for; and their
// words as the acceptor OpenFST works on.
#ifndef BENCH_RANDOM_LATTICES_H
#define BENCH_RANDOM_LATTICES_H

#include "bench/random_decoding.h"
#include "fst/topsort.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/decoder/online_determinizer.h"

namespace bench {

using FrameCounts = std::vector<boost::shared_ptr<ravix::PerFrameProcessEmittingData>>;

inline kaldi::CompactLattice decodeLattice(const fst::StdVectorFst& graph, const ScoreRows& rows,
                                           const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam,
                                           int maxActive, bool* sortedByDeterminiser,
                                           FrameCounts* frameCounts = nullptr) {
    constexpr uint32_t kPruneInterval = 25;
    constexpr uint32_t kMinFrontierAdvance = 50;
    constexpr uint32_t kUnlimitedFrontierDelay = 0xFFFFFFFFu;
    constexpr uint32_t kMaxStringRepoRebuilds = 5;
    constexpr int32_t kFinalResult = 2;
    NullLatticeSearch search(&graph, latticeSearchOptions(beam, maxActive), boost::make_shared<ravix::NullRescorer>(),
                             nullptr, model, -1);
    MatrixDecodable decodable(rows, *model);
    startSearch(search);
    auto determinizer = boost::make_shared<ravix::OnlineDeterminizer>(
        search.trellis(), kPruneInterval, kMinFrontierAdvance, kUnlimitedFrontierDelay, kMaxStringRepoRebuilds);
    searchAllFrames(
        search, decodable,
        [&](int32_t f, kaldi::Trellis& trellis) {
            if (!pruneDue(f, static_cast<int32_t>(kPruneInterval))) return;
            determinizer->processFrames(framesButNewest(trellis));
        },
        [&](const boost::shared_ptr<ravix::PerFrameProcessEmittingData>& counts) {
            if (frameCounts != nullptr) frameCounts->push_back(counts);
        });
    determinizer->setFinalFrameToLast();
    const int32_t last = static_cast<int32_t>(search.trellis()->NumFrames() - 1);
    const bool reachedFinal = search.trellis()->GetBestTokens(last).first != nullptr;
    determinizer->finalize(kFinalResult, reachedFinal);
    kaldi::CompactLattice lattice;
    determinizer->writeLattice(&lattice);
    *sortedByDeterminiser = lattice.Properties(fst::kTopSorted, true) == fst::kTopSorted;
    if (!*sortedByDeterminiser) fst::TopSort(&lattice);
    return lattice;
}

// The lattice's words as a tropical acceptor (graph plus acoustic cost), as
// OpenFST's algorithms take it.
inline fst::StdVectorFst wordAcceptor(const kaldi::CompactLattice& lattice) {
    fst::StdVectorFst words;
    for (int32_t s = 0; s < lattice.NumStates(); ++s) words.AddState();
    words.SetStart(lattice.Start());
    for (int32_t s = 0; s < lattice.NumStates(); ++s) {
        for (fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
            const auto& arc = arcs.Value();
            const auto& w = arc.weight.Weight();
            words.AddArc(s, fst::StdArc(arc.ilabel, arc.ilabel, w.Value1() + w.Value2(), arc.nextstate));
        }
        const auto final = lattice.Final(s).Weight();
        if (final != kaldi::LatticeWeight::Zero()) words.SetFinal(s, final.Value1() + final.Value2());
    }
    return words;
}

}  // namespace bench

#endif
