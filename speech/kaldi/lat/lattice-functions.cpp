/*
 * Converts lattices between the plain form, with one id per arc, and the compact form, where an
 * arc carries a word and a string of ids, and also scales weights and finds the cheapest path.
 * Converting to compact folds chains of states into single arcs; converting back unfolds each
 * string into a chain. Results are built in the caller's output object, which is emptied first, so
 * an input without a start state gives an empty output.
 */
#include "kaldi/lat/lattice-functions.h"

#include <deque>
#include <limits>
#include <vector>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

using StateId = fst::StdArc::StateId;

std::vector<int32_t> InDegrees(const Lattice &lat) {
  std::vector<int32_t> in(lat.NumStates(), 0);
  for (StateId s = 0; s < lat.NumStates(); ++s)
    for (fst::ArcIterator<Lattice> aiter(lat, s); !aiter.Done(); aiter.Next()) ++in[aiter.Value().nextstate];
  return in;
}

// Indexes the matrix directly, so CheckScale has to run first.
bool IsIdentity(const std::vector<std::vector<double>> &scale) {
  return scale[0][0] == 1 && scale[0][1] == 0 && scale[1][0] == 0 && scale[1][1] == 1;
}

LatticeWeight ScaleWeight(const std::vector<std::vector<double>> &scale, const LatticeWeight &w) {
  // Zero has infinite costs, and infinity times a scale of 0 would give NaN. Returning it
  // unchanged also keeps non-final states non-final in ScaleAll.
  if (w == LatticeWeight::Zero()) return w;
  return LatticeWeight(static_cast<float>(scale[0][0] * w.Value1() + scale[0][1] * w.Value2()),
                       static_cast<float>(scale[1][0] * w.Value1() + scale[1][1] * w.Value2()));
}

CompactLatticeWeight ScaleWeight(const std::vector<std::vector<double>> &scale, const CompactLatticeWeight &w) {
  // Scaling touches the two costs and leaves the id string alone.
  return CompactLatticeWeight(ScaleWeight(scale, w.Weight()), w.String());
}

void CheckScale(const std::vector<std::vector<double>> &scale) {
  if (scale.size() != 2 || scale[0].size() != 2 || scale[1].size() != 2)
    KALDI_ERR << "ScaleLattice: the scale must be a 2x2 matrix";
}

template <class Fst>
void ScaleAll(const std::vector<std::vector<double>> &scale, Fst *fst) {
  CheckScale(scale);
  if (IsIdentity(scale)) return;
  for (StateId s = 0; s < fst->NumStates(); ++s) {
    for (fst::MutableArcIterator<Fst> aiter(fst, s); !aiter.Done(); aiter.Next()) {
      auto arc = aiter.Value();
      arc.weight = ScaleWeight(scale, arc.weight);
      aiter.SetValue(arc);
    }
    fst->SetFinal(s, ScaleWeight(scale, fst->Final(s)));
  }
}

float Cost(const LatticeWeight &w) { return w.Value1() + w.Value2(); }

}  // namespace

void ConvertLattice(const Lattice &ifst, CompactLattice *ofst, bool invert) {
  ofst->DeleteStates();
  const StateId start = ifst.Start();
  if (start == fst::kNoStateId) return;
  const std::vector<int32_t> in_degree = InDegrees(ifst);
  std::vector<bool> kept(ifst.NumStates());
  // A state can be folded away when it is neither start nor final and has exactly one arc in and
  // one out. Branches, merges and dead ends stay.
  for (StateId s = 0; s < ifst.NumStates(); ++s)
    kept[s] = s == start || ifst.Final(s) != LatticeWeight::Zero() || in_degree[s] != 1 || ifst.NumArcs(s) != 1;
  std::vector<StateId> new_id(ifst.NumStates(), fst::kNoStateId);
  std::deque<StateId> queue;
  // Gives a state its output number on first sight and queues it once. The start becomes state 0,
  // and states that cannot be reached are dropped.
  auto id_of = [&](StateId s) {
    if (new_id[s] == fst::kNoStateId) {
      new_id[s] = ofst->AddState();
      queue.push_back(s);
    }
    return new_id[s];
  };
  ofst->SetStart(id_of(start));
  while (!queue.empty()) {
    const StateId s = queue.front();
    queue.pop_front();
    const StateId from = new_id[s];
    // The ids all sit on arcs, so the final string is empty.
    if (ifst.Final(s) != LatticeWeight::Zero()) ofst->SetFinal(from, CompactLatticeWeight(ifst.Final(s), {}));
    for (fst::ArcIterator<Lattice> aiter(ifst, s); !aiter.Done(); aiter.Next()) {
      const LatticeArc *arc = &aiter.Value();
      int32_t word = invert ? arc->olabel : arc->ilabel;
      std::vector<int32_t> ids;
      const int32_t first_id = invert ? arc->ilabel : arc->olabel;
      if (first_id != 0) ids.push_back(first_id);
      LatticeWeight weight = arc->weight;
      StateId q = arc->nextstate;
      // This ends even in a cyclic lattice: coming back to a state of the chain would need a
      // second arc into it, and such a state is kept. For words 7, 0, 0 with ids 3, 4, 5 the
      // result is one arc with word 7 and string 3_4_5.
      while (!kept[q]) {
        // One arc in (this one) and one out: follow it unless it would
        // bring a second word onto the compact arc.
        fst::ArcIterator<Lattice> next(ifst, q);
        const LatticeArc &b = next.Value();
        const int32_t next_word = invert ? b.olabel : b.ilabel;
        if (next_word != 0 && word != 0) {
          // Keeping q now splits the chain here. No earlier arc can have been folded through q,
          // because its single incoming arc is the one being followed.
          kept[q] = true;
          break;
        }
        // A word found later in the chain moves to the whole compact arc; the order of the ids is
        // unaffected.
        if (next_word != 0) word = next_word;
        const int32_t id = invert ? b.ilabel : b.olabel;
        if (id != 0) ids.push_back(id);
        weight = fst::Times(weight, b.weight);
        q = b.nextstate;
      }
      ofst->AddArc(from, CompactLatticeArc(word, word, CompactLatticeWeight(weight, ids), id_of(q)));
    }
  }
}

void ConvertLattice(const CompactLattice &ifst, Lattice *ofst, bool invert) {
  ofst->DeleteStates();
  if (ifst.Start() == fst::kNoStateId) return;
  // The original states keep their numbers, so arc targets can be used unchanged. States for
  // chains are added after them.
  for (StateId s = 0; s < ifst.NumStates(); ++s) ofst->AddState();
  ofst->SetStart(ifst.Start());
  auto make_arc = [invert](int32_t id, int32_t word, const LatticeWeight &w, StateId dest) {
    return invert ? LatticeArc(id, word, w, dest) : LatticeArc(word, id, w, dest);
  };
  // A chain from `from` carrying `ids`, the word and weight on its first
  // arc, ending in `dest`.
  auto add_chain = [&](StateId from, const std::vector<int32_t> &ids, int32_t word, const LatticeWeight &w,
                       StateId dest) {
    // An arc without ids still needs one plain arc with id 0 to carry its word and weight.
    if (ids.empty()) {
      ofst->AddArc(from, make_arc(0, word, w, dest));
      return;
    }
    StateId prev = from;
    for (size_t i = 0; i < ids.size(); ++i) {
      // Ids 3, 4, 5 with word 7 give the (word, id) arcs (7, 3), (0, 4), (0, 5) through two new
      // states. Putting the weight on the first arc and One on the rest keeps the total the same.
      const StateId next = i + 1 == ids.size() ? dest : ofst->AddState();
      ofst->AddArc(prev, make_arc(ids[i], i == 0 ? word : 0, i == 0 ? w : LatticeWeight::One(), next));
      prev = next;
    }
  };
  // The bound is the input's state count, so chain states added on the way are not visited.
  for (StateId s = 0; s < ifst.NumStates(); ++s) {
    for (fst::ArcIterator<CompactLattice> aiter(ifst, s); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc &arc = aiter.Value();
      add_chain(s, arc.weight.String(), arc.ilabel, arc.weight.Weight(), arc.nextstate);
    }
    const CompactLatticeWeight final = ifst.Final(s);
    if (final == CompactLatticeWeight::Zero()) continue;
    if (final.String().empty()) {
      ofst->SetFinal(s, final.Weight());
    } else {
      // A plain final weight cannot hold ids, so they become a chain to a new final state. The
      // chain carries the weight, hence One at its end.
      const StateId end = ofst->AddState();
      ofst->SetFinal(end, LatticeWeight::One());
      add_chain(s, final.String(), 0, final.Weight(), end);
    }
  }
}

// The first cost is multiplied by lmwt and the second by acwt: LatticeScale(1, 0.1) turns (4, 20)
// into (4, 2).
std::vector<std::vector<double>> LatticeScale(double lmwt, double acwt) { return {{lmwt, 0.0}, {0.0, acwt}}; }

void ScaleLattice(const std::vector<std::vector<double>> &scale, Lattice *lat) { ScaleAll(scale, lat); }

void ScaleLattice(const std::vector<std::vector<double>> &scale, CompactLattice *clat) { ScaleAll(scale, clat); }

// Relaxes arcs in topological order, so a state's cost is settled before its arcs are used, and
// negative costs are handled as well. The output must not be the input object, because it is
// emptied first.
void CompactLatticeShortestPath(const CompactLattice &clat, CompactLattice *shortest_path) {
  shortest_path->DeleteStates();
  if (clat.Start() == fst::kNoStateId) return;
  // TopSort renumbers states in place, so it works on a copy.
  CompactLattice sorted(clat);
  if (!fst::TopSort(&sorted)) KALDI_ERR << "Was not able to topologically sort lattice (cycles found?)";
  const StateId n = sorted.NumStates();
  const float inf = std::numeric_limits<float>::infinity();
  // Best cost into each state and the arc that gave it.
  std::vector<float> best(n, inf);
  // The arc's position is stored beside the state because two states may be joined by several
  // arcs.
  std::vector<std::pair<StateId, size_t>> back(n, {fst::kNoStateId, 0});
  best[sorted.Start()] = 0;
  StateId best_final = fst::kNoStateId;
  float best_total = inf;
  for (StateId s = 0; s < n; ++s) {
    if (best[s] == inf) continue;
    const float final_cost = Cost(sorted.Final(s).Weight());
    // A non-final state has infinite final cost and cannot pass this test. The strict comparison
    // keeps the first of equal paths.
    if (best[s] + final_cost < best_total) {
      best_total = best[s] + final_cost;
      best_final = s;
    }
    size_t index = 0;
    for (fst::ArcIterator<CompactLattice> aiter(sorted, s); !aiter.Done(); aiter.Next(), ++index) {
      const CompactLatticeArc &arc = aiter.Value();
      const float cost = best[s] + Cost(arc.weight.Weight());
      if (cost < best[arc.nextstate]) {
        best[arc.nextstate] = cost;
        back[arc.nextstate] = {s, index};
      }
    }
  }
  // No final state can be reached, so the result stays empty.
  if (best_final == fst::kNoStateId) return;
  std::vector<CompactLatticeArc> path;
  // Collects the arcs from the end back to the start, which is why they are added in reverse
  // below.
  for (StateId s = best_final; s != sorted.Start(); s = back[s].first) {
    fst::ArcIterator<CompactLattice> aiter(sorted, back[s].first);
    aiter.Seek(back[s].second);
    path.push_back(aiter.Value());
  }
  StateId cur = shortest_path->AddState();
  shortest_path->SetStart(cur);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const StateId next = shortest_path->AddState();
    CompactLatticeArc arc = *it;
    arc.nextstate = next;
    shortest_path->AddArc(cur, arc);
    cur = next;
  }
  shortest_path->SetFinal(cur, sorted.Final(best_final));
}

}  // namespace kaldi
