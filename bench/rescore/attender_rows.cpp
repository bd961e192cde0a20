/*
 * Builds a word graph from each lattice twice, once with the engine's lattice attender and once
 * with a chain of OpenFST operations, then compares speed and results. Both builders start from
 * the same compact lattice, so making the acceptor is inside the timed region on either side. The
 * graphs of the last round are kept, and the checks after the timing read them: best path, its
 * cost, and state and arc counts.
 */
#include "attender_rows.h"

#include <fst/determinize.h>
#include <fst/minimize.h>
#include <fst/push.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-path.h>
#include <fst/topsort.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/random_lattices.h"
#include "bench/timing.h"
#include "ravix/decoder/lattice_attender.h"

namespace rescore_bench {

namespace {

using fst::StdVectorFst;
using kaldi::CompactLattice;

constexpr int kRounds = 3;
constexpr float kPushDelta = 1e-6f;
// About 0.00098, so kCostTolerance leaves room for roughly ten such steps.
constexpr float kGraphDelta = 1.0f / 1024;
constexpr double kTarget = 1.2;
// Both sides quantise to 1/1024 at different steps.
constexpr double kCostTolerance = 1e-2;

// The order matters: Determinize treats epsilon as an ordinary label, so epsilons go first, and
// Minimize needs deterministic input.
StdVectorFst peerGraph(const CompactLattice& lattice) {
    StdVectorFst words = bench::wordAcceptor(lattice);
    fst::RmEpsilon(&words);
    // The last argument removes the total weight, which in the tropical semiring is the best
    // path's cost, so the best path through this graph costs about zero.
    fst::Push(&words, fst::REWEIGHT_TO_INITIAL, kPushDelta, true);
    StdVectorFst graph;
    fst::Determinize(words, &graph, fst::DeterminizeOptions<fst::StdArc>(kGraphDelta));
    // With no second output the graph is minimised in place as an acceptor.
    fst::Minimize(&graph, static_cast<StdVectorFst*>(nullptr), kGraphDelta);
    fst::TopSort(&graph);
    return graph;
}

StdVectorFst ourGraph(const CompactLattice& lattice, const fst::SymbolTable& words) {
    StdVectorFst graph = ravix::lattice_attention::wordAcceptor(lattice, 1.0f, 1.0f, words);
    ravix::lattice_attention::reduceWordGraph(&graph);
    return graph;
}

// An empty graph keeps the infinite cost and no words.
struct Best {
    std::vector<int> words;
    double cost = INFINITY;
};

Best bestOf(const StdVectorFst& graph) {
    StdVectorFst path;
    fst::ShortestPath(graph, &path);
    Best best;
    if (path.Start() == fst::kNoStateId) return best;
    best.cost = 0;
    // The single shortest path is a chain, so taking the first arc of each state follows it whole,
    // and the state without arcs is its end.
    for (auto s = path.Start();;) {
        fst::ArcIterator<StdVectorFst> arcs(path, s);
        if (arcs.Done()) {
            best.cost += path.Final(s).Value();
            return best;
        }
        if (arcs.Value().olabel != 0) best.words.push_back(arcs.Value().olabel);
        best.cost += arcs.Value().weight.Value();
        s = arcs.Value().nextstate;
    }
}

size_t arcCount(const StdVectorFst& graph) {
    size_t arcs = 0;
    for (int s = 0; s < graph.NumStates(); ++s) arcs += graph.NumArcs(s);
    return arcs;
}

}  // namespace

void attenderWordGraphRows(bench::Report& report,
                           const std::vector<boost::shared_ptr<const CompactLattice>>& lattices) {
    // The random graph's words have no texts, so none is a special word.
    const fst::SymbolTable words;
    std::vector<StdVectorFst> ours(lattices.size());
    std::vector<StdVectorFst> peer(lattices.size());
    const bench::Blocks times = bench::alternate(
        kRounds,
        [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
                // Each round overwrites the graphs of the one before.
                for (size_t i = 0; i < lattices.size(); ++i) ours[i] = ourGraph(*lattices[i], words);
            });
        },
        [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
                for (size_t i = 0; i < lattices.size(); ++i) peer[i] = peerGraph(*lattices[i]);
            });
        });

    int differing = 0;
    int sizesDiffering = 0;
    double largest = 0;
    size_t graphArcs = 0;
    for (size_t i = 0; i < lattices.size(); ++i) {
        const Best a = bestOf(ours[i]);
        const Best b = bestOf(peer[i]);
        const double difference = std::fabs(a.cost - b.cost);
        // Written as a negated <= so that NaN counts as differing: two empty graphs give infinity
        // minus infinity, which no tolerance accepts.
        if (a.words != b.words || !(difference <= kCostTolerance)) ++differing;
        // Infinite or NaN differences are counted above but kept out of the printed maximum.
        if (std::isfinite(difference)) largest = std::max(largest, difference);
        if (ours[i].NumStates() != peer[i].NumStates() || arcCount(ours[i]) != arcCount(peer[i])) ++sizesDiffering;
        graphArcs += arcCount(ours[i]);
    }
    printf("attender word graphs: %zu arcs on average; sizes differing from OpenFST's: %d of %zu\n",
           graphArcs / lattices.size(), sizesDiffering, lattices.size());
    printf(
        "attender word graph and OpenFST's: difference: best paths differing %d of %zu, largest cost difference %s\n",
        differing, lattices.size(), bench::number(largest).c_str());
    report.expect(differing == 0, "the attender word graphs' best paths differ from OpenFST's");
    report.expect(sizesDiffering == 0, "the attender word graphs' sizes differ from OpenFST's");
    // Turns seconds for the whole set into milliseconds per lattice: 0.5 s over 100 lattices gives
    // 5 ms.
    const double perLattice = 1e3 / static_cast<double>(lattices.size());
    const double oursMs = times.bestOurs() * perLattice;
    const double peerMs = times.bestPeer() * perLattice;
    report.compare(
        "attender word graph from a compact lattice, CPU time per lattice (OpenFST's epsilon removal, "
        "pushing, determinisation, minimisation and sorting of the lattice acceptor as peer; ratio ours / "
        "peer)",
        oursMs, peerMs, "ms", oursMs / peerMs, bench::atMost(kTarget));
}

}  // namespace rescore_bench
