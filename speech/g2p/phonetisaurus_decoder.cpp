#include <fst/vector-fst.h>

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "ravix/fstext/exponential_matcher.h"
#include "ravix/g2p/phonetisaurus.h"

namespace ravix_g2p {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Lattice extraction keeps costs within this much of the best.
constexpr float kLatticeWindow = 2.0f;

struct Token {
  int id;
  int modelState;
  // (predecessor id, output label) -> arc weight.
  std::map<std::pair<int, int>, float> predecessors;
  float cost;
  bool expanded = false;
};

struct Position {
  float best = kInfinity;
  std::vector<int> tokens;
  std::unordered_map<int, int> byModelState;
};

// A min-heap on cost whose pushes name their own capacity: when full, a
// new entry replaces the dearest leaf if it is cheaper, else it is dropped.
struct QueueEntry {
  float cost;
  int token;
  int state;
};

class BoundedQueue {
 public:
  void push(const QueueEntry& entry, size_t capacity) {
    if (capacity == 0) return;
    if (heap_.size() < capacity) {
      heap_.push_back(entry);
      siftUp(heap_.size() - 1);
      return;
    }
    size_t dearest = capacity / 2;
    for (size_t i = dearest; i < heap_.size(); ++i) {
      if (heap_[i].cost > heap_[dearest].cost) dearest = i;
    }
    if (dearest >= heap_.size() || !(entry.cost < heap_[dearest].cost)) return;
    heap_[dearest] = entry;
    siftUp(dearest);
  }
  bool empty() const { return heap_.empty(); }
  QueueEntry pop() {
    std::pop_heap(heap_.begin(), heap_.end(), dearer);
    const QueueEntry top = heap_.back();
    heap_.pop_back();
    return top;
  }
  float cheapest() const { return heap_.front().cost; }

 private:
  static bool dearer(const QueueEntry& a, const QueueEntry& b) { return a.cost > b.cost; }
  void siftUp(size_t i) { std::push_heap(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(i) + 1, dearer); }

  std::vector<QueueEntry> heap_;
};

class Search {
 public:
  Search(const fst::StdFst& model, const fst::StdVectorFst& acceptor)
      : model_(model), acceptor_(acceptor), positions_(static_cast<size_t>(acceptor.NumStates())),
        matcher_(model, fst::MATCH_INPUT) {
    const int start = newToken(model.Start(), 0);
    positions_[0].tokens.push_back(start);
    positions_[0].byModelState[model.Start()] = start;
    positions_[0].best = 0;
  }

  // One pass with beam b: expand within the beam, then the lattice of the
  // best complete paths.
  void pass(float beam, int ambNbest, fst::StdVectorFst* lattice) {
    const size_t last = positions_.size() - 1;
    for (size_t v = 0; v < last; ++v) {
      const float limit = beam + positions_[v].best;
      closure(v, limit, false);
      expand(v, limit);
    }
    closure(last, beam + positions_[last].best, true);
    lattice->DeleteStates();
    if (!positions_[last].tokens.empty()) buildLattice(ambNbest, lattice);
  }

 private:
  int newToken(int modelState, float cost) {
    tokens_.push_back(Token{static_cast<int>(tokens_.size()), modelState, {}, cost});
    return tokens_.back().id;
  }

  // The token of (J, s) after the arc from `from`; true when it was made
  // or got cheaper.
  bool relax(size_t j, int modelState, int from, int olabel, float weight) {
    const float cost = tokens_[from].cost + weight;
    Position& position = positions_[j];
    const auto found = position.byModelState.find(modelState);
    if (found == position.byModelState.end()) {
      const int id = newToken(modelState, cost);
      tokens_[id].predecessors[{from, olabel}] = weight;
      position.tokens.push_back(id);
      position.byModelState[modelState] = id;
      touched_ = id;
      return true;
    }
    Token& token = tokens_[found->second];
    touched_ = token.id;
    // Two model arcs may join the same predecessor and output label with
    // different weights: the cheaper one is the one a path takes.
    const auto known = token.predecessors.emplace(std::make_pair(from, olabel), weight);
    if (!known.second) known.first->second = std::min(known.first->second, weight);
    if (!(cost < token.cost)) return false;
    token.cost = cost;
    token.predecessors[{from, olabel}] = weight;
    token.expanded = false;
    return true;
  }

  // Epsilon arcs of the model from the tokens of v within the limit, last
  // in first out; the last position marks what it takes as expanded.
  void closure(size_t v, float limit, bool markExpanded) {
    std::vector<int> stack;
    for (const int id : positions_[v].tokens) {
      if (!tokens_[id].expanded && tokens_[id].cost <= limit) stack.push_back(id);
    }
    while (!stack.empty()) {
      const int id = stack.back();
      stack.pop_back();
      if (markExpanded) tokens_[id].expanded = true;
      for (fst::ArcIterator<fst::StdFst> it(model_, tokens_[id].modelState); !it.Done(); it.Next()) {
        const fst::StdArc& arc = it.Value();
        if (arc.ilabel != 0) break;  // the model is sorted by input label
        if (relax(v, arc.nextstate, id, arc.olabel, arc.weight.Value())) {
          const Token& next = tokens_[touched_];
          if (!next.expanded && next.cost <= limit) stack.push_back(next.id);
        }
      }
    }
  }

  void expand(size_t v, float limit) {
    // Relaxing adds tokens to later positions only: v's list stays put.
    const std::vector<int> current = positions_[v].tokens;
    for (const int id : current) {
      if (tokens_[id].expanded || tokens_[id].cost > limit) continue;
      tokens_[id].expanded = true;
      for (fst::ArcIterator<fst::StdVectorFst> a(acceptor_, static_cast<int>(v)); !a.Done(); a.Next()) {
        const fst::StdArc& step = a.Value();
        const auto j = static_cast<size_t>(step.nextstate);
        matcher_.SetState(tokens_[id].modelState);
        if (!matcher_.Find(step.ilabel)) continue;
        for (; !matcher_.Done(); matcher_.Next()) {
          const fst::StdArc& arc = matcher_.Value();
          if (relax(j, arc.nextstate, id, arc.olabel, arc.weight.Value())) {
            positions_[j].best = std::min(positions_[j].best, tokens_[touched_].cost);
          }
        }
      }
    }
  }

  // Back from the final tokens through their predecessors, cheapest first:
  // one chain per complete path, from the lattice's start.
  void buildLattice(int ambNbest, fst::StdVectorFst* lattice) {
    const int start = lattice->AddState();
    lattice->SetStart(start);
    const auto capacity = static_cast<size_t>(std::max(ambNbest, 0));
    BoundedQueue queue;
    for (const int id : positions_.back().tokens) {
      const fst::TropicalWeight final = model_.Final(tokens_[id].modelState);
      if (final == fst::TropicalWeight::Zero()) continue;
      const int state = lattice->AddState();
      lattice->SetFinal(state, final);
      queue.push(QueueEntry{tokens_[id].cost + final.Value(), id, state}, capacity);
    }
    if (queue.empty()) return;
    const float window = queue.cheapest() + kLatticeWindow;
    size_t remaining = capacity;
    while (!queue.empty() && remaining >= 1) {
      boost::this_thread::interruption_point();
      const QueueEntry entry = queue.pop();
      if (entry.cost > window) break;
      const Token& token = tokens_[entry.token];
      if (token.modelState == model_.Start()) {
        lattice->AddArc(start, fst::StdArc(0, 0, fst::TropicalWeight::One(), entry.state));
        --remaining;
      }
      for (const auto& predecessor : token.predecessors) {
        const Token& from = tokens_[predecessor.first.first];
        const float cost = entry.cost + predecessor.second + (from.cost - token.cost);
        if (cost > window) continue;
        const int state = lattice->AddState();
        const int label = predecessor.first.second;
        lattice->AddArc(state, fst::StdArc(label, label, predecessor.second, entry.state));
        queue.push(QueueEntry{cost, from.id, state}, remaining);
      }
    }
  }

  const fst::StdFst& model_;
  const fst::StdVectorFst& acceptor_;
  std::deque<Token> tokens_;
  std::vector<Position> positions_;
  fst::ExponentialMatcher matcher_;
  int touched_ = -1;
};

}  // namespace

G2PPhonetisaurusDecoder::G2PPhonetisaurusDecoder(int nbest, int ambNbest, float beam, float beamIncrement,
                                                 float maxBeamIncrement, std::shared_ptr<const Phonetisaurus> model)
    : nbest_(nbest), ambNbest_(ambNbest), beam_(beam), beamIncrement_(beamIncrement),
      maxBeamIncrement_(maxBeamIncrement), model_(std::move(model)) {
  // A beam that does not widen would search forever for missing paths.
  if (!(beamIncrement_ > 0)) throw std::invalid_argument("G2P beam increment must be positive");
}

std::vector<std::string> G2PPhonetisaurusDecoder::phoneticize(const std::string& word) {
  return phoneticize(word, nullptr);
}

std::vector<std::string> G2PPhonetisaurusDecoder::phoneticize(const std::string& word,
                                                              std::vector<float>* beams) const {
  const fst::StdVectorFst acceptor = model_->wordAcceptor(word);
  if (acceptor.Start() == fst::kNoStateId || model_->model().Start() == fst::kNoStateId) return {};
  Search search(model_->model(), acceptor);
  fst::StdVectorFst lattice;
  std::vector<Phonetisaurus::Path> paths;
  for (float b = beam_; static_cast<int>(paths.size()) < nbest_ && b <= beam_ + maxBeamIncrement_;
       b += beamIncrement_) {
    if (beams) beams->push_back(b);
    search.pass(b, ambNbest_, &lattice);
    if (lattice.Start() != fst::kNoStateId) paths = model_->extractPaths(lattice);
  }
  return model_->format(paths, nbest_);
}

std::vector<srgs::Pronunciation> G2PPhonetisaurusDecoder::generate(const std::string& word, int nbest) {
  return model_->labelled(phoneticize(word), nbest);
}

}  // namespace ravix_g2p
