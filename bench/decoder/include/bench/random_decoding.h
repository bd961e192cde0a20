// The decoding work the speech benchmarks share, so that they measure the
// same problem: a random decoding graph over a one-state-per-pdf transition
// model, random acoustic scores, a decodable over them, the lattice search's
// frame loop, and the whole lattice search with any rescorer down to its
// best path.
#ifndef BENCH_RANDOM_DECODING_H
#define BENCH_RANDOM_DECODING_H

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fst/adapt/openfst.h"
#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/decoder/lattice_search_statistics.h"

namespace bench {

using ScoreRows = std::vector<std::vector<float>>;
template <class Rescorer>
using LatticeSearch = kaldi::LatticeFasterDecoderExt<boost::shared_ptr<Rescorer>>;
using NullLatticeSearch = LatticeSearch<ravix::NullRescorer>;

// One phone per pdf, one emitting state with a self-loop: 2 ids per pdf.
inline boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel(int pdfs) {
    using State = kaldi::HmmTopology::HmmState;
    kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
    std::vector<int32_t> phones;
    std::vector<kaldi::TransitionModel::Tuple> tuples;
    for (int p = 1; p <= pdfs; ++p) {
        phones.push_back(p);
        tuples.push_back({p, 0, p - 1});
    }
    kaldi::HmmTopology topology({entry}, phones, std::vector<int32_t>(static_cast<size_t>(pdfs), 0));
    return boost::make_shared<const kaldi::TransitionModel>(topology, tuples);
}

// The largest word id randomGraph puts on an arc.
constexpr int kRandomGraphWords = 10000;

// Each state: an emitting self-loop, two emitting arcs ahead, now and then
// an epsilon arc ahead; words (1 .. kRandomGraphWords) on a tenth of the
// arcs; a tenth of the states final.
inline fst::StdVectorFst randomGraph(int states, int pdfs, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> tid(1, 2 * pdfs);
    std::uniform_int_distribution<int> ahead(1, 50);
    std::uniform_int_distribution<int> tenth(0, 9);
    std::uniform_int_distribution<int> word(1, kRandomGraphWords);
    std::uniform_real_distribution<float> weight(0.1f, 4.0f);
    fst::StdVectorFst graph;
    for (int s = 0; s < states; ++s) graph.AddState();
    graph.SetStart(0);
    auto label = [&] { return tenth(rng) == 0 ? word(rng) : 0; };
    for (int s = 0; s < states; ++s) {
        graph.AddArc(s, fst::StdArc(tid(rng), 0, weight(rng), s));
        for (int k = 0; k < 2; ++k)
            graph.AddArc(s, fst::StdArc(tid(rng), label(), weight(rng), (s + ahead(rng)) % states));
        if (tenth(rng) < 2) graph.AddArc(s, fst::StdArc(0, label(), weight(rng), (s + ahead(rng)) % states));
        if (tenth(rng) == 0) graph.SetFinal(s, weight(rng));
    }
    return graph;
}

// Per frame a log-likelihood per pdf.
inline ScoreRows randomScores(int frames, int pdfs, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> score(-6.0f, 2.5f);
    ScoreRows rows(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(pdfs)));
    for (auto& row : rows) {
        for (float& v : row) v = score(rng);
    }
    return rows;
}

class MatrixDecodable : public kaldi::DecodableInterface {
public:
    MatrixDecodable(const ScoreRows& rows, const kaldi::TransitionModel& model) : rows_(rows), model_(model) {}
    float LogLikelihood(int32_t frame, int32_t tid) override {
        return rows_[static_cast<size_t>(frame)][static_cast<size_t>(model_.TransitionIdToPdf(tid))];
    }
    bool IsLastFrame(int32_t frame) const override { return frame + 1 == NumFramesReady(); }
    int32_t NumFramesReady() const override { return static_cast<int32_t>(rows_.size()); }

private:
    const ScoreRows& rows_;
    const kaldi::TransitionModel& model_;
};

inline kaldi::LatticeFasterDecoderConfig latticeSearchOptions(float beam, int maxActive) {
    kaldi::LatticeFasterDecoderConfig options;
    options.beam = beam;
    options.max_active = maxActive;
    options.lattice_beam = 8.0f;
    return options;
}

// The lattice search started: its trellis holds frame 0.
template <class Rescorer>
void startSearch(LatticeSearch<Rescorer>& search) {
    search.ResetSearch();
    search.ProcessNonemitting(0, 0, std::numeric_limits<float>::infinity(), false);
}

// A started search over every frame of `decodable`; after each frame f
// (1-based) afterFrame(f, trellis), after its emitting pass counted(counts)
// with the pass's search counts (frame index t = f - 1), as a decoder posts
// them.
template <class Rescorer, typename AfterFrame, typename Counted>
void searchAllFrames(LatticeSearch<Rescorer>& search, kaldi::DecodableInterface& decodable, AfterFrame afterFrame,
                     Counted counted) {
    for (int32_t t = 0; t < decodable.NumFramesReady(); ++t) {
        const int32_t f = t + 1;
        const auto emitted = search.ProcessEmitting(&decodable, f, t, false, 0);
        counted(emitted.first);
        search.ProcessNonemitting(f, t, emitted.second, false);
        afterFrame(f, *search.trellis());
    }
}

template <class Rescorer, typename AfterFrame>
void searchAllFrames(LatticeSearch<Rescorer>& search, kaldi::DecodableInterface& decodable, AfterFrame afterFrame) {
    searchAllFrames(search, decodable, afterFrame, [](const boost::shared_ptr<ravix::PerFrameProcessEmittingData>&) {});
}

// Whether a garbage-collection step is due after frame f (1-based) at every
// `interval` frames; never after the first.
inline bool pruneDue(int32_t f, int32_t interval) { return f >= 2 && f % interval == 0; }

// The trellis's token lists of every frame but the newest, for a
// garbage-collection step; the tokens and links freed since the last step
// are released first.
inline std::vector<kaldi::Trellis::TokenList*> framesButNewest(kaldi::Trellis& trellis) {
    trellis.ReleaseFreedTokens();
    trellis.ReleaseFreedLinks();
    std::vector<kaldi::Trellis::TokenList*> frames;
    for (size_t i = 0; i + 1 < trellis.NumFrames(); ++i) frames.push_back(&trellis.ActiveTokens()[i]);
    return frames;
}

struct BestPath {
    std::vector<int32_t> words;
    double cost = std::numeric_limits<double>::infinity();
};

struct LatticeRun {
    BestPath best;
    int peakTokens = 0;
    // Tokens the emitting passes expanded, over all frames.
    int64_t tokensExpanded = 0;
};

// The finished search's best path: the cheapest token of the last frame
// with its final cost, its cost without the trellis's offsets, its words
// traced back; no words and an infinite cost when no token survived.
template <class Rescorer>
BestPath bestPathOf(LatticeSearch<Rescorer>& search) {
    kaldi::Trellis& trellis = *search.trellis();
    kaldi::Trellis::Token* winner = nullptr;
    double winnerCost = std::numeric_limits<double>::infinity();
    for (kaldi::Trellis::Token* tok = trellis.ActiveTokens().back().toks; tok != nullptr; tok = tok->next) {
        const double cost = tok->tot_cost + search.FinalCost(static_cast<int32_t>(tok->state & 0xffffffff),
                                                             static_cast<int32_t>(tok->state >> 32));
        if (cost < winnerCost) {
            winnerCost = cost;
            winner = tok;
        }
    }
    BestPath best;
    if (winner == nullptr) return best;
    double offsets = 0;
    for (float o : trellis.GetCostOffsets()) offsets += o;
    best.cost = winnerCost - offsets;
    for (kaldi::Trellis::Token* tok = winner; tok->best_in_link != nullptr; tok = tok->backpointer) {
        if (tok->best_in_link->olabel > 0) best.words.insert(best.words.begin(), tok->best_in_link->olabel);
    }
    return best;
}

// The bare lattice search over any FST on one thread with `rescorer` (the
// null rescorer: no language model), its trellis pruned every
// `pruneInterval` frames over all frames but the newest.
template <class Rescorer>
LatticeRun runLatticeSearch(const fst::StdFst& graph, const ScoreRows& rows,
                            const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                            int pruneInterval, const boost::shared_ptr<Rescorer>& rescorer) {
    const kaldi::LatticeFasterDecoderConfig options = latticeSearchOptions(beam, maxActive);
    LatticeSearch<Rescorer> search(&graph, options, rescorer, nullptr, model, -1);
    MatrixDecodable decodable(rows, *model);
    LatticeRun run;
    startSearch(search);
    searchAllFrames(
        search, decodable,
        [&](int32_t f, kaldi::Trellis& trellis) {
            run.peakTokens = std::max(run.peakTokens, trellis.NumTokens());
            if (!pruneDue(f, pruneInterval)) return;
            trellis.PruneActiveTokens(framesButNewest(trellis), 0, options.lattice_beam * 0.1f);
        },
        [&](const boost::shared_ptr<ravix::PerFrameProcessEmittingData>& counts) {
            if (counts) run.tokensExpanded += counts->nodesConsidered;
        });
    run.best = bestPathOf(search);
    return run;
}

}  // namespace bench

#endif
