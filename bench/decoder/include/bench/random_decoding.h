// The decoding work the speech benchmarks share: a random decoding graph
// over a one-state-per-pdf transition model, random acoustic scores, a
// decodable over them, and the lattice search's frame loop.
#ifndef BENCH_RANDOM_DECODING_H
#define BENCH_RANDOM_DECODING_H

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"

namespace bench {

using ScoreRows = std::vector<std::vector<float>>;
using NullLatticeSearch = kaldi::LatticeFasterDecoderExt<boost::shared_ptr<ravix::NullRescorer>>;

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

// The lattice search without a language model started: its trellis holds
// frame 0.
inline void startSearch(NullLatticeSearch& search) {
    search.ResetSearch();
    search.ProcessNonemitting(0, 0, std::numeric_limits<float>::infinity(), false);
}

// A started search over every frame of `decodable`; after each frame f
// (1-based) afterFrame(f, trellis).
template <typename AfterFrame>
void searchAllFrames(NullLatticeSearch& search, kaldi::DecodableInterface& decodable, AfterFrame afterFrame) {
    for (int32_t t = 0; t < decodable.NumFramesReady(); ++t) {
        const int32_t f = t + 1;
        const auto emitted = search.ProcessEmitting(&decodable, f, t, false, 0);
        search.ProcessNonemitting(f, t, emitted.second, false);
        afterFrame(f, *search.trellis());
    }
}

}  // namespace bench

#endif
