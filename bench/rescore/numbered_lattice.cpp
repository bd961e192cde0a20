/*
 * Carries a compact lattice through an OpenFST composition without losing its alignments, then
 * checks the results by their best paths. Alignments leave the weights and become input-side
 * numbers, so the words on the output side are free to match a model's input labels. After
 * composing, the numbers are looked up in the same table and the alignments put back. The table
 * holds pointers into the source lattice and into `finals`, so both must stay alive and unchanged
 * until withAlignments has returned.
 */
#include "numbered_lattice.h"

#include <fst/arcsort.h>

#include <algorithm>
#include <cmath>

#include "kaldi/lat/lattice-functions.h"

namespace rescore_bench {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::LatticeArc;

fst::VectorFst<LatticeArc> latticeFst(const fst::StdVectorFst& tropical) {
    fst::VectorFst<LatticeArc> out;
    for (int32_t s = 0; s < tropical.NumStates(); ++s) out.AddState();
    out.SetStart(tropical.Start());
    for (int32_t s = 0; s < tropical.NumStates(); ++s) {
        const float final = tropical.Final(s).Value();
        // A weight of (infinity, 0) would not equal LatticeWeight::Zero(), so setting it on a
        // non-final state would make that state pass for final later.
        if (final != fst::TropicalWeight::Zero().Value()) out.SetFinal(s, kaldi::LatticeWeight(final, 0.0f));
        for (fst::ArcIterator<fst::StdVectorFst> arcs(tropical, s); !arcs.Done(); arcs.Next()) {
            const fst::StdArc& arc = arcs.Value();
            out.AddArc(
                s, LatticeArc(arc.ilabel, arc.olabel, kaldi::LatticeWeight(arc.weight.Value(), 0.0f), arc.nextstate));
        }
    }
    fst::ArcSort(&out, fst::ILabelCompare<LatticeArc>());
    return out;
}

kaldi::Lattice numberedLattice(const CompactLattice& lattice, std::vector<const std::vector<int32_t>*>* alignments,
                               std::deque<std::vector<int32_t>>* finals) {
    kaldi::Lattice out;
    // The source states keep their ids and the extra final state takes the next one: with states 0
    // to 4 it is 5.
    const int32_t final = lattice.NumStates();
    for (int32_t s = 0; s <= final; ++s) out.AddState();
    out.SetStart(lattice.Start());
    out.SetFinal(final, kaldi::LatticeWeight::One());
    for (int32_t s = 0; s < final; ++s) {
        for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
            const CompactLatticeArc& arc = arcs.Value();
            alignments->push_back(&arc.weight.String());
            // The size is read after the push, so the first arc gets number 1 and 0 stays free for
            // epsilon.
            out.AddArc(s, LatticeArc(alignments->size(), arc.olabel, arc.weight.Weight(), arc.nextstate));
        }
        const kaldi::CompactLatticeWeight weight = lattice.Final(s);
        if (weight == kaldi::CompactLatticeWeight::Zero()) continue;
        // A deque keeps its elements in place when it grows at the end, so the pointers taken
        // below stay valid.
        finals->push_back(weight.String());
        alignments->push_back(&finals->back());
        out.AddArc(s, LatticeArc(alignments->size(), 0, weight.Weight(), final));
    }
    return out;
}

CompactLattice withAlignments(const fst::Fst<LatticeArc>& composed,
                              const std::vector<const std::vector<int32_t>*>& alignments) {
    CompactLattice out;
    const int32_t start = composed.Start();
    if (start == fst::kNoStateId) return out;
    // States are numbered densely from the start as they are reached.
    const auto reach = [&out](int32_t state) {
        while (out.NumStates() <= state) out.AddState();
    };
    reach(start);
    out.SetStart(start);
    const std::vector<int32_t> none;
    // The bound grows during the loop: an arc from state 0 to state 3 adds states 1 to 3, which
    // are then visited in turn.
    for (int32_t s = 0; s < out.NumStates(); ++s) {
        const kaldi::LatticeWeight final = composed.Final(s);
        if (final != kaldi::LatticeWeight::Zero()) out.SetFinal(s, kaldi::CompactLatticeWeight(final, {}));
        for (fst::ArcIterator<fst::Fst<LatticeArc>> arcs(composed, s); !arcs.Done(); arcs.Next()) {
            const LatticeArc& arc = arcs.Value();
            // Input label 0 marks an arc with no lattice arc behind it, so it gets an empty
            // alignment; number 1 reads entry 0.
            const std::vector<int32_t>& alignment = arc.ilabel == 0 ? none : *alignments[arc.ilabel - 1];
            reach(arc.nextstate);
            out.AddArc(s, CompactLatticeArc(arc.olabel, arc.olabel, kaldi::CompactLatticeWeight(arc.weight, alignment),
                                            arc.nextstate));
        }
    }
    return out;
}

namespace {

struct Best {
    std::vector<int32_t> words;
    std::vector<int32_t> alignment;
    // Stays infinite when the lattice has no complete path.
    double cost = INFINITY;
};

// The best path's words, cost (graph plus acoustic) and alignment.
Best bestOf(const CompactLattice& lattice) {
    CompactLattice path;
    kaldi::CompactLatticeShortestPath(lattice, &path);
    Best best;
    if (path.Start() == fst::kNoStateId) return best;
    best.cost = 0;
    const auto take = [&best](const kaldi::CompactLatticeWeight& weight) {
        best.cost += weight.Weight().Value1() + weight.Weight().Value2();
        best.alignment.insert(best.alignment.end(), weight.String().begin(), weight.String().end());
    };
    // The shortest path is linear, so following the first arc reaches its end, where the final
    // weight still adds cost and alignment.
    for (auto s = path.Start();;) {
        fst::ArcIterator<CompactLattice> arcs(path, s);
        if (arcs.Done()) {
            take(path.Final(s));
            return best;
        }
        if (arcs.Value().olabel != 0) best.words.push_back(arcs.Value().olabel);
        take(arcs.Value().weight);
        s = arcs.Value().nextstate;
    }
}

}  // namespace

BestPathDifferences compareBestPaths(const std::vector<CompactLattice>& ours, const std::vector<CompactLattice>& peer,
                                     double tolerance) {
    BestPathDifferences differences;
    for (size_t i = 0; i < ours.size(); ++i) {
        const Best a = bestOf(ours[i]);
        const Best b = bestOf(peer[i]);
        const double cost = std::fabs(a.cost - b.cost);
        // Written as a negation so that NaN, from infinity minus infinity when neither side has a
        // path, also counts as differing.
        if (a.words != b.words || a.alignment != b.alignment || !(cost <= tolerance)) ++differences.differing;
        if (std::isfinite(cost)) differences.largestCost = std::max(differences.largestCost, cost);
    }
    return differences;
}

}  // namespace rescore_bench
