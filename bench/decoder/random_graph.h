// The decoder benchmarks' random search problem: a decoding graph of
// emitting self-loops and arcs ahead (words on a tenth of them), the
// transition model of one phone per pdf, and random frame scores. Shared by
// the benchmarks that search it, so that they measure the same problem.
#ifndef BENCH_DECODER_RANDOM_GRAPH_H
#define BENCH_DECODER_RANDOM_GRAPH_H

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fst/adapt/openfst.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi/decoder/decodable-itf.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"

namespace bench {
namespace decoder_graph {

using Rows = std::vector<std::vector<float>>;

// The largest word label the graph carries.
constexpr int kMaxWord = 10000;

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

// Each state: an emitting self-loop, two emitting arcs ahead, now and then
// an epsilon arc ahead; words on a tenth of the arcs; a tenth of the states
// final.
inline fst::StdVectorFst randomGraph(int states, int pdfs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> tid(1, 2 * pdfs);
  std::uniform_int_distribution<int> ahead(1, 50);
  std::uniform_int_distribution<int> tenth(0, 9);
  std::uniform_int_distribution<int> word(1, kMaxWord);
  std::uniform_real_distribution<float> weight(0.1f, 4.0f);
  fst::StdVectorFst graph;
  for (int s = 0; s < states; ++s) graph.AddState();
  graph.SetStart(0);
  auto label = [&] { return tenth(rng) == 0 ? word(rng) : 0; };
  for (int s = 0; s < states; ++s) {
    graph.AddArc(s, fst::StdArc(tid(rng), 0, weight(rng), s));
    for (int k = 0; k < 2; ++k) graph.AddArc(s, fst::StdArc(tid(rng), label(), weight(rng), (s + ahead(rng)) % states));
    if (tenth(rng) < 2) graph.AddArc(s, fst::StdArc(0, label(), weight(rng), (s + ahead(rng)) % states));
    if (tenth(rng) == 0) graph.SetFinal(s, weight(rng));
  }
  return graph;
}

inline Rows randomScores(int frames, int pdfs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> score(-6.0f, 2.5f);
  Rows rows(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(pdfs)));
  for (auto& row : rows) {
    for (float& v : row) v = score(rng);
  }
  return rows;
}

class MatrixDecodable : public kaldi::DecodableInterface {
 public:
  MatrixDecodable(const Rows& rows, const kaldi::TransitionModel& model) : rows_(rows), model_(model) {}
  float LogLikelihood(int32_t frame, int32_t tid) override {
    return rows_[static_cast<size_t>(frame)][static_cast<size_t>(model_.TransitionIdToPdf(tid))];
  }
  bool IsLastFrame(int32_t frame) const override { return frame + 1 == NumFramesReady(); }
  int32_t NumFramesReady() const override { return static_cast<int32_t>(rows_.size()); }

 private:
  const Rows& rows_;
  const kaldi::TransitionModel& model_;
};

struct BestPath {
  std::vector<int32_t> words;
  double cost = std::numeric_limits<double>::infinity();
};

struct LatticeRun {
  BestPath best;
  int peakTokens = 0;
};

// The lattice search with `rescorer` (the null rescorer: no language
// model), its trellis pruned every `pruneInterval` frames over all frames
// but the newest.
template <class Rescorer>
LatticeRun runLattice(const fst::StdFst& graph, const Rows& rows,
                      const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                      int pruneInterval, const boost::shared_ptr<Rescorer>& rescorer) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  kaldi::LatticeFasterDecoderConfig options;
  options.beam = beam;
  options.max_active = maxActive;
  options.lattice_beam = 8.0f;
  kaldi::LatticeFasterDecoderExt<boost::shared_ptr<Rescorer>> search(&graph, options, rescorer, nullptr, model, -1);
  MatrixDecodable decodable(rows, *model);
  LatticeRun run;
  search.ResetSearch();
  search.ProcessNonemitting(0, 0, kInfinity, false);
  for (size_t t = 0; t < rows.size(); ++t) {
    const int32_t f = static_cast<int32_t>(t + 1);
    const auto emitted = search.ProcessEmitting(&decodable, f, static_cast<int64_t>(t), false, 0);
    search.ProcessNonemitting(f, static_cast<int64_t>(t), emitted.second, false);
    kaldi::Trellis& trellis = *search.trellis();
    run.peakTokens = std::max(run.peakTokens, trellis.NumTokens());
    if (f >= 2 && f % pruneInterval == 0) {
      trellis.ReleaseFreedTokens();
      trellis.ReleaseFreedLinks();
      std::vector<kaldi::Trellis::TokenList*> frames;
      for (size_t i = 0; i + 1 < trellis.NumFrames(); ++i) frames.push_back(&trellis.ActiveTokens()[i]);
      trellis.PruneActiveTokens(frames, 0, options.lattice_beam * 0.1f);
    }
  }
  kaldi::Trellis& trellis = *search.trellis();
  kaldi::Trellis::Token* winner = nullptr;
  double winnerCost = kInfinity;
  for (kaldi::Trellis::Token* tok = trellis.ActiveTokens().back().toks; tok != nullptr; tok = tok->next) {
    const double cost = tok->tot_cost + search.FinalCost(static_cast<int32_t>(tok->state & 0xffffffff),
                                                         static_cast<int32_t>(tok->state >> 32));
    if (cost < winnerCost) {
      winnerCost = cost;
      winner = tok;
    }
  }
  if (winner == nullptr) return run;
  double offsets = 0;
  for (float o : trellis.GetCostOffsets()) offsets += o;
  run.best.cost = winnerCost - offsets;
  for (kaldi::Trellis::Token* tok = winner; tok->best_in_link != nullptr; tok = tok->backpointer) {
    if (tok->best_in_link->olabel > 0) run.best.words.insert(run.best.words.begin(), tok->best_in_link->olabel);
  }
  return run;
}

}  // namespace decoder_graph
}  // namespace bench

#endif
