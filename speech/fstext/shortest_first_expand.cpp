/*
 * Expands an FST best-first from its start state and builds a reversed machine whose arcs lead
 * back towards the start. A queue holds arcs by total path cost; each arc popped is recorded in
 * reverse, and the first one to reach a state also queues that state's arcs. The search ends after
 * n arrivals at the superfinal state or when the queue runs dry. Distances are indexed by output
 * state.
 */
#include "ravix/fstext/shortest_first_expand.h"

#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace fst {

namespace {

// Negative markers cannot clash with real state ids, and -1 is already kNoStateId.
constexpr StdArc::StateId kBeforeStart = -2;
constexpr StdArc::StateId kSuperfinal = -3;

struct Entry {
  TropicalWeight cost;
  StdArc::StateId from;
  StdArc arc;
  uint64_t order;  // equal costs leave in arrival order
};

struct Later {
  bool operator()(const Entry& a, const Entry& b) const {
    // Reversed on purpose, since priority_queue puts the largest element on top: of costs 1 and 2,
    // the 1 leaves first.
    if (a.cost.Value() != b.cost.Value()) return b.cost.Value() < a.cost.Value();
    return a.order > b.order;
  }
};

}  // namespace

void ShortestFirstExpand(const StdFst& input, MutableFst<StdArc>* reversed, std::vector<TropicalWeight>* distances,
                         int32_t n) {
  using StateId = StdArc::StateId;
  reversed->DeleteStates();
  distances->clear();
  const StateId start = input.Start();
  if (start == kNoStateId) {
    reversed->SetProperties(kError, kError);
    return;
  }
  const StateId before = reversed->AddState();
  reversed->SetFinal(before, TropicalWeight::One());
  const StateId superfinal = reversed->AddState();
  reversed->SetStart(superfinal);
  // Pushed in the order the states were added, so index and state id agree. The superfinal entry
  // stays Zero until the first arrival sets it.
  distances->push_back(TropicalWeight::One());
  distances->push_back(TropicalWeight::Zero());

  std::unordered_map<StateId, StateId> ours{{kBeforeStart, before}};
  std::unordered_set<StateId> linkedToSuperfinal;
  std::priority_queue<Entry, std::vector<Entry>, Later> queue;
  uint64_t order = 0;
  queue.push({TropicalWeight::One(), kBeforeStart, StdArc(0, 0, TropicalWeight::One(), start), order++});
  int32_t arrivals = 0;
  while (arrivals < n && !queue.empty()) {
    const Entry entry = queue.top();
    queue.pop();
    const StateId s = entry.arc.nextstate;
    if (s == kSuperfinal) {
      if (linkedToSuperfinal.insert(entry.from).second) {
        reversed->AddArc(superfinal, StdArc(entry.arc.ilabel, entry.arc.olabel, entry.arc.weight, ours.at(entry.from)));
      }
      ++arrivals;
      if ((*distances)[superfinal] == TropicalWeight::Zero()) (*distances)[superfinal] = entry.cost;
      continue;
    }
    auto found = ours.find(s);
    if (found == ours.end()) {
      for (ArcIterator<StdFst> arcs(input, s); !arcs.Done(); arcs.Next()) {
        const StdArc& arc = arcs.Value();
        queue.push({Times(entry.cost, arc.weight), s, arc, order++});
      }
      found = ours.emplace(s, reversed->AddState()).first;
      distances->push_back(entry.cost);
    }
    // Queued on every visit, not just the first: a final state reached by two paths can count as
    // two arrivals, though it gets one superfinal arc.
    const TropicalWeight final = input.Final(s);
    if (final != TropicalWeight::Zero()) {
      queue.push({Times(entry.cost, final), s, StdArc(0, 0, final, kSuperfinal), order++});
    }
    reversed->AddArc(found->second, StdArc(entry.arc.ilabel, entry.arc.olabel, entry.arc.weight, ours.at(entry.from)));
  }
}

}  // namespace fst
