/*
 * Finds the cheapest paths of an acyclic compact lattice that differ in their word sequence, and
 * writes each one out as its own chain. A depth-first pass orders the states, a backward pass
 * computes the lowest cost from each state to an end, and a best-first search guided by those
 * costs completes the paths. The search keeps back pointers into the input, from which the chains
 * are rebuilt, so the input must not change until the output is written. A separate helper moves a
 * lattice's labels into a symbol table.
 */
#include "ravix/fstext/compact_lattice_unique_nbest.h"

#include <fst/symbol-table.h>

#include <limits>
#include <queue>
#include <set>
#include <utility>
#include <vector>

#include "ravix/decoder/string_repository.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

using Lattice = kaldi::CompactLattice;
using Arc = kaldi::CompactLatticeArc;
using StateId = Arc::StateId;
using Weight = Arc::Weight;

constexpr float kNbestInfinity = std::numeric_limits<float>::infinity();
constexpr int kCyclicLine = 42;

// Both cost parts are added, so smaller is better. Zero, the weight of an impossible path, becomes
// plain infinity, which the search discards.
float costOf(const Weight& w) {
  if (w == Weight::Zero()) return kNbestInfinity;
  return w.Weight().Value1() + w.Weight().Value2();
}

// States in finishing order of a depth-first search (successors first);
// false when a back edge shows a cycle.
bool finishingOrder(const Lattice& lattice, std::vector<StateId>* order) {
  enum Colour : uint8_t { kWhite, kGrey, kBlack };
  const auto count = static_cast<StateId>(lattice.NumStates());
  std::vector<Colour> colour(count, kWhite);
  std::vector<std::pair<StateId, size_t>> stack;  // (state, next arc to explore)
  auto visit = [&](StateId root) {
    if (colour[root] != kWhite) return true;
    colour[root] = kGrey;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      // This reference may dangle once emplace_back grows the stack, so the arc position is
      // advanced before the push and the loop then fetches the top anew.
      auto& top = stack.back();
      if (top.second < lattice.NumArcs(top.first)) {
        fst::ArcIterator<Lattice> arcs(lattice, top.first);
        arcs.Seek(top.second++);
        const StateId next = arcs.Value().nextstate;
        if (colour[next] == kGrey) return false;
        if (colour[next] == kWhite) {
          colour[next] = kGrey;
          stack.emplace_back(next, 0);
        }
        continue;
      }
      colour[top.first] = kBlack;
      order->push_back(top.first);
      stack.pop_back();
    }
    return true;
  };
  if (!visit(lattice.Start())) return false;
  // States that the start cannot reach are visited too, so a cycle among them also fails the call
  // and every state gets a place in the order.
  for (StateId s = 0; s < count; ++s) {
    if (!visit(s)) return false;
  }
  return true;
}

std::vector<float> completionCosts(const Lattice& lattice, const std::vector<StateId>& order) {
  std::vector<float> beta(lattice.NumStates(), kNbestInfinity);
  for (const StateId s : order) {
    float best = costOf(lattice.Final(s));
    for (fst::ArcIterator<Lattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const Arc& arc = arcs.Value();
      // Successors come first in the order, so beta of the next state is already settled here.
      best = std::min(best, costOf(arc.weight) + beta[arc.nextstate]);
    }
    beta[s] = best;
  }
  return beta;
}

// A step of a partial path: the lattice state it left and the arc it took
// there, below its parent. Steps live in one arena, so paths share their
// prefixes and long paths free without recursion.
struct BackPointer {
  StateId state;
  int64_t arc;
  int64_t parent;  // -1 at the root
};

struct Entry {
  float priority;
  int64_t node;
  StateId state;  // ~state for a completed path ending at that state
  int32_t sequence;  // the word sequence so far, as a repository id
  bool operator>(const Entry& other) const { return priority > other.priority; }
};

struct FoundPath {
  int64_t node;
  StateId finalState;
};

class UniquePathSearch {
 public:
  UniquePathSearch(const Lattice& lattice, const std::vector<float>& beta) : lattice_(lattice), beta_(beta) {}

  std::vector<FoundPath> run(uint32_t n) {
    nodes_.push_back({fst::kNoStateId, -1, -1});
    push({0, 0, lattice_.Start(), 0});
    std::vector<FoundPath> paths;
    while (!queue_.empty()) {
      const Entry entry = queue_.top();
      queue_.pop();
      if (entry.state >= 0) {
        expand(entry);
        continue;
      }
      // Completed paths leave the queue cheapest first, rounding aside, so the first one with a
      // given word sequence is its best and later ones are dropped. With n of 0 the loop runs
      // until the queue is empty.
      if (!seen_.insert(entry.sequence).second) continue;
      paths.push_back({entry.node, ~entry.state});
      if (n != 0 && seen_.size() >= n) break;
    }
    return paths;
  }

  const std::vector<BackPointer>& nodes() const { return nodes_; }

 private:
  // Entries that cannot complete (infinite cost) are never pushed.
  void push(const Entry& entry) {
    if (entry.priority < kNbestInfinity) queue_.push(entry);
  }

  void expand(const Entry& entry) {
    const StateId s = entry.state;
    // Taking the completion cost off leaves the cost so far, less the best total of the lattice.
    // With beta 5 at the start, base is -5 there, and an arc of cost 4 to a state with beta 3 gets
    // priority 3 - 5 + 4 = 2: two worse than the best path.
    const float base = entry.priority - beta_[s];
    int64_t index = 0;
    for (fst::ArcIterator<Lattice> arcs(lattice_, s); !arcs.Done(); arcs.Next(), ++index) {
      const Arc& arc = arcs.Value();
      const float priority = beta_[arc.nextstate] + base + costOf(arc.weight);
      // The test is negated so that NaN is dropped as well: if the start cannot reach an end, base
      // is minus infinity, and adding an infinite beta gives NaN.
      if (!(priority < kNbestInfinity)) continue;
      nodes_.push_back({s, index, entry.node});
      push({priority, static_cast<int64_t>(nodes_.size()) - 1, arc.nextstate,
            sequences_.successor(entry.sequence, arc.olabel)});
    }
    const Weight final = lattice_.Final(s);
    // The end is queued as an entry of its own instead of being accepted at once, because a
    // cheaper path may still be waiting.
    if (final != Weight::Zero()) push({base + costOf(final), entry.node, ~s, entry.sequence});
  }

  const Lattice& lattice_;
  const std::vector<float>& beta_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  std::vector<BackPointer> nodes_;
  // Word sequences as ids: 0 is the empty one, epsilons extend nothing.
  StringRepository sequences_;
  std::set<int32_t> seen_;
};

void writePaths(const Lattice& lattice, const std::vector<BackPointer>& nodes, const std::vector<FoundPath>& paths,
                Lattice* output) {
  const StateId start = output->AddState();
  const StateId end = output->AddState();
  output->SetStart(start);
  output->SetFinal(end, Weight::One());
  for (const FoundPath& path : paths) {
    StateId chain = output->AddState();
    // The shared end state has weight One, so the path's final weight sits on an epsilon arc. The
    // chain then grows backwards from here: a path of 3 arcs adds 4 states and 5 arcs in all.
    output->AddArc(chain, Arc(0, 0, lattice.Final(path.finalState), end));
    for (int64_t step = path.node; nodes[step].parent != -1; step = nodes[step].parent) {
      fst::ArcIterator<Lattice> arcs(lattice, nodes[step].state);
      arcs.Seek(static_cast<size_t>(nodes[step].arc));
      Arc copy = arcs.Value();
      copy.nextstate = chain;
      chain = output->AddState();
      output->AddArc(chain, copy);
    }
    output->AddArc(start, Arc(0, 0, Weight::One(), chain));
  }
}

}  // namespace

// Without a start state the output is left untouched; otherwise states are added to whatever it
// already holds. A cycle throws before anything is written.
void CompactLatticeUniqueNBest(const Lattice& input, uint32_t n, Lattice* output) {
  if (input.Start() == fst::kNoStateId) return;
  std::vector<StateId> order;
  if (!finishingOrder(input, &order)) {
    throwRuntimeErrorAt("assertion \"Lattice is cyclic!\" failed", "fstext/compact_lattice_unique_nbest",
                        kCyclicLine);
  }
  const std::vector<float> beta = completionCosts(input, order);
  UniquePathSearch search(input, beta);
  const std::vector<FoundPath> paths = search.run(n);
  writePaths(input, search.nodes(), paths, output);
}

void addLatticeWordsToSymbolTable(const RuntimeSymbolTable& words, Lattice* lattice, fst::SymbolTable* table) {
  for (StateId s = 0; s < lattice->NumStates(); ++s) {
    for (fst::MutableArcIterator<Lattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      Arc arc = arcs.Value();
      // AddSymbol returns the existing key when the table already has the text, so a word labelled
      // 7 that the table knows as 3 becomes 3. A second run on the same lattice would take these
      // table keys for labels of `words`.
      const int64_t key = table->AddSymbol(words.findSymbol(arc.olabel).text, arc.olabel);
      arc.ilabel = arc.olabel = static_cast<Arc::Label>(key);
      arcs.SetValue(arc);
    }
  }
}

}  // namespace ravix
