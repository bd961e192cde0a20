/*
 * Computes minimum Bayes risk statistics from a compact lattice: for each position of a word
 * hypothesis, the competing words with their posteriors and average times. The constructor drives
 * it all. PrepareLattice turns the lattice into numbered nodes with incoming arcs, the cheapest
 * path gives the first hypothesis R_, AccStats aligns all paths with it, and MbrDecode may improve
 * it in rounds. ComputeTimes comes last because it needs the sums of the final AccStats call.
 */
#include "kaldi/lat/sausages.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"
#include "kaldi/lat/lattice-functions.h"

namespace kaldi {
namespace {

using StateId = CompactLatticeArc::StateId;

// The states reachable from the start in topological order; fails on a
// cycle.
std::vector<StateId> TopologicalOrder(const CompactLattice &clat) {
  // Grey marks states still on the stack, so an arc to a grey state closes a cycle. The explicit
  // stack keeps long lattices from exhausting the call stack.
  enum Color : char { kWhite, kGrey, kBlack };
  std::vector<Color> color(clat.NumStates(), kWhite);
  std::vector<StateId> post_order;
  // (state, next arc position)
  std::vector<std::pair<StateId, size_t>> stack = {{clat.Start(), 0}};
  color[clat.Start()] = kGrey;
  while (!stack.empty()) {
    auto &top = stack.back();
    const StateId s = top.first;
    if (top.second < clat.NumArcs(s)) {
      fst::ArcIterator<CompactLattice> aiter(clat, s);
      // The position is advanced before the push, since push_back may move the elements and
      // invalidate `top`.
      aiter.Seek(top.second++);
      const StateId next = aiter.Value().nextstate;
      if (color[next] == kGrey) KALDI_ERR << "Cycles detected in lattice.";
      if (color[next] == kWhite) {
        color[next] = kGrey;
        stack.push_back({next, 0});
      }
      continue;
    }
    color[s] = kBlack;
    post_order.push_back(s);
    stack.pop_back();
  }
  // A state finishes after all its successors, so the reversed finishing order is topological,
  // with the start first.
  return std::vector<StateId>(post_order.rbegin(), post_order.rend());
}

double Cost(const LatticeWeight &w) { return static_cast<double>(w.Value1()) + w.Value2(); }

// Words only, with one epsilon before, between and after them.
void NormalizeEps(std::vector<int32_t> *vec) {
  // {7, 0, 8} becomes {0, 7, 0, 8, 0} and an empty list becomes {0}. The epsilon slots give words
  // missing from the hypothesis a bin to appear in.
  std::vector<int32_t> out = {0};
  for (int32_t w : *vec) {
    if (w == 0) continue;
    out.push_back(w);
    out.push_back(0);
  }
  vec->swap(out);
}

// Epsilon counts as a symbol, so insertions, deletions and substitutions each cost 1.
double Loss(int32_t a, int32_t b) { return a == b ? 0.0 : 1.0; }

}  // namespace

// A state's time is the number of ids on the way to it: an arc with three ids leaving time 5 leads
// to time 8. The order check matters because one pass is enough only if every arc into a state is
// seen before the state itself. Unreachable states keep -1.
int32_t CompactLatticeStateTimes(const CompactLattice &clat, std::vector<int32_t> *times) {
  if (clat.Properties(fst::kTopSorted, true) == 0) KALDI_ERR << "Input lattice must be topologically sorted.";
  times->assign(clat.NumStates(), -1);
  if (clat.Start() == fst::kNoStateId) return 0;
  (*times)[clat.Start()] = 0;
  int32_t utt_len = -1;
  bool consistent = true;
  for (StateId s = 0; s < clat.NumStates(); ++s) {
    const int32_t t = (*times)[s];
    if (t < 0) continue;  // not reachable
    for (fst::ArcIterator<CompactLattice> aiter(clat, s); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc &arc = aiter.Value();
      const int32_t next_time = t + static_cast<int32_t>(arc.weight.String().size());
      int32_t &dest = (*times)[arc.nextstate];
      // When paths disagree, the first time found stands and a warning follows.
      if (dest < 0) dest = next_time;
      else if (dest != next_time) consistent = false;
    }
    const CompactLatticeWeight final = clat.Final(s);
    if (final == CompactLatticeWeight::Zero()) continue;
    const int32_t end = t + static_cast<int32_t>(final.String().size());
    if (utt_len >= 0 && end != utt_len) consistent = false;
    // The longest complete path gives the length, with the ids of the final weight included.
    utt_len = std::max(utt_len, end);
  }
  if (utt_len < 0) {
    KALDI_WARN << "Utterance does not have a final-state.";
    return 0;
  }
  if (!consistent) KALDI_WARN << "Utterance does not seem to have a consistent length.";
  return utt_len;
}

MinimumBayesRisk::MinimumBayesRisk(const CompactLattice &clat, MinimumBayesRiskOptions opts) : opts_(opts) {
  if (!PrepareLattice(clat)) return;
  CompactLattice best;
  CompactLatticeShortestPath(clat, &best);
  // The best path is a single chain, so following the first arc of each state visits all of it.
  for (StateId s = best.Start(); s != fst::kNoStateId && best.NumArcs(s) > 0;) {
    fst::ArcIterator<CompactLattice> aiter(best, s);
    if (aiter.Value().ilabel != 0) R_.push_back(aiter.Value().ilabel);
    s = aiter.Value().nextstate;
  }
  if (opts_.decode_mbr) {
    MbrDecode();
  } else {
    // AccStats expects the epsilon slots; MbrDecode adds them itself.
    NormalizeEps(&R_);
    AccStats();
  }
  for (int32_t w : R_)
    if (w != 0) one_best_.push_back(w);
  ComputeTimes();
}

bool MinimumBayesRisk::PrepareLattice(const CompactLattice &clat) {
  if (clat.Start() == fst::kNoStateId) {
    KALDI_WARN << "Utterance does not have a final-state.";
    return false;
  }
  const std::vector<StateId> order = TopologicalOrder(clat);
  std::vector<int32_t> node(clat.NumStates(), 0);
  // Nodes count from 1 in topological order, so each arc runs from a lower to a higher node. Four
  // reachable states become nodes 1 to 4 and Q is 5; entry 0 is unused.
  for (size_t i = 0; i < order.size(); ++i) node[order[i]] = static_cast<int32_t>(i) + 1;
  const int32_t Q = static_cast<int32_t>(order.size()) + 1;  // the super-final node
  pre_.assign(Q + 1, {});
  std::vector<double> times(clat.NumStates(), -1);
  times[clat.Start()] = 0;
  bool consistent = true, has_final = false;
  double utt_len = -1;
  for (StateId s : order) {
    int32_t index = 0;
    for (fst::ArcIterator<CompactLattice> aiter(clat, s); !aiter.Done(); aiter.Next(), ++index) {
      const CompactLatticeArc &arc = aiter.Value();
      const double next_time = times[s] + arc.weight.String().size();
      if (times[arc.nextstate] < 0) times[arc.nextstate] = next_time;
      else if (times[arc.nextstate] != next_time) consistent = false;
      // Arcs are filed under the node they enter, with the cost negated into a log likelihood. The
      // reference keeps the caller's own state number and arc position.
      pre_[node[arc.nextstate]].push_back(
          Arc{node[s], arc.ilabel, -Cost(arc.weight.Weight()), MbrArc{static_cast<int32_t>(s), index}});
    }
    const CompactLatticeWeight final = clat.Final(s);
    if (final == CompactLatticeWeight::Zero()) continue;
    const double end = times[s] + final.String().size();
    if (has_final && end != utt_len) consistent = false;
    utt_len = std::max(utt_len, end);
    has_final = true;
    // An epsilon arc per final state leads to the one end node, so the totals can be read at Q.
    pre_[Q].push_back(Arc{node[s], 0, -Cost(final.Weight()), MbrArc{}});
  }
  if (!has_final) {
    KALDI_WARN << "Utterance does not have a final-state.";
    return false;
  }
  if (!consistent) KALDI_WARN << "Utterance does not seem to have a consistent length.";
  node_times_.assign(Q + 1, 0);
  for (StateId s : order) node_times_[node[s]] = times[s];
  node_times_[Q] = utt_len;
  return true;
}

void MinimumBayesRisk::MbrDecode() {
  for (int32_t round = 0;; ++round) {
    NormalizeEps(&R_);
    AccStats();
    std::vector<int32_t> next;
    // Bins are sorted by posterior, so the first entry is the likeliest word. Where that is
    // epsilon, the word drops out of the hypothesis.
    for (const auto &bin : gamma_) next.push_back(bin.empty() ? 0 : bin[0].first);
    NormalizeEps(&next);
    // With no change, the current statistics already belong to R_.
    if (next == R_) return;
    R_ = next;
    // With max_iterations at 2, R_ is replaced at most twice and the statistics are computed at
    // most three times.
    if (round + 1 >= opts_.max_iterations) {
      KALDI_WARN << "Iterating too many times in MbrDecode; stopping.";
      AccStats();  // the stats of the hypothesis kept
      return;
    }
  }
}

// The forward pass finds, for each node q and prefix length n, the expected edit distance between
// the paths into q and the first n entries of R_. The backward pass sends a mass of 1 from the end
// through the same alignment choices and adds it to the bins it crosses.
void MinimumBayesRisk::AccStats() {
  const int32_t N = static_cast<int32_t>(R_.size()), Q = static_cast<int32_t>(pre_.size()) - 1;
  // R is used 1-based below.
  auto R = [&](int32_t n) { return R_[n - 1]; };
  std::vector<double> alpha(Q + 1, kLogZeroDouble);
  std::vector<std::vector<double>> alpha_dash(Q + 1, std::vector<double>(N + 1, 0.0));
  std::vector<std::vector<std::vector<double>>> alpha_dash_arc(Q + 1);
  std::vector<std::vector<std::vector<char>>> b_arc(Q + 1);
  alpha[1] = 0.0;
  // No arc has been read at the start node, so each hypothesis word costs a deletion: for R_ = {0,
  // 7, 0} the row is 0, 0, 1, 1.
  for (int32_t n = 1; n <= N; ++n) alpha_dash[1][n] = alpha_dash[1][n - 1] + Loss(0, R(n));
  for (int32_t q = 2; q <= Q; ++q) {
    // The sum over all incoming arcs must be complete before any share of it is taken below.
    for (const Arc &a : pre_[q]) alpha[q] = LogAdd(alpha[q], alpha[a.start_node] + a.loglike);
    alpha_dash_arc[q].assign(pre_[q].size(), std::vector<double>(N + 1));
    b_arc[q].assign(pre_[q].size(), std::vector<char>(N + 1));
    for (size_t i = 0; i < pre_[q].size(); ++i) {
      const Arc &a = pre_[q][i];
      std::vector<double> &ad = alpha_dash_arc[q][i];
      std::vector<char> &b = b_arc[q][i];
      // The fraction of the probability at q that comes through this arc; the fractions at a node
      // add up to 1.
      const double share = std::exp(alpha[a.start_node] + a.loglike - alpha[q]);
      for (int32_t n = 0; n <= N; ++n) {
        if (n == 0) {
          ad[0] = alpha_dash[a.start_node][0] + Loss(a.word, 0);
          b[0] = 2;
        } else {
          // a1 aligns the arc's word with entry n, a2 leaves the arc's word unmatched, and a3
          // leaves entry n unmatched. Ties prefer a1, then a2, and b records the choice for the
          // backward pass.
          const double a1 = alpha_dash[a.start_node][n - 1] + Loss(a.word, R(n)),
                       a2 = alpha_dash[a.start_node][n] + Loss(a.word, 0), a3 = ad[n - 1] + Loss(0, R(n));
          if (a1 <= a2) {
            if (a1 <= a3) {
              b[n] = 1;
              ad[n] = a1;
            } else {
              b[n] = 3;
              ad[n] = a3;
            }
          } else if (a2 <= a3) {
            b[n] = 2;
            ad[n] = a2;
          } else {
            b[n] = 3;
            ad[n] = a3;
          }
        }
        alpha_dash[q][n] += share * ad[n];
      }
    }
  }
  // The expected number of word errors of R_ over the whole lattice.
  L_ = alpha_dash[Q][N];

  // Backward: the derivative of the loss with respect to each alignment
  // gives the posterior of each word in each bin.
  struct Entry {
    double total = 0;
    double best_share = -1;
    MbrArc arc;
  };
  std::vector<std::map<int32_t, Entry>> bins(N + 1);
  time_sums_.assign(N + 1, {0.0, 0.0});
  time_weights_.assign(N + 1, 0.0);
  std::vector<std::vector<double>> beta_dash(Q + 1, std::vector<double>(N + 1, 0.0));
  beta_dash[Q][N] = 1.0;
  std::vector<double> beta_dash_arc(N + 1);
  // Going down from Q, a node's mass is complete before it is passed on, because its outgoing arcs
  // lead to higher nodes.
  for (int32_t q = Q; q >= 2; --q) {
    for (size_t i = 0; i < pre_[q].size(); ++i) {
      const Arc &a = pre_[q][i];
      const std::vector<char> &b = b_arc[q][i];
      const double share = std::exp(alpha[a.start_node] + a.loglike - alpha[q]);
      std::fill(beta_dash_arc.begin(), beta_dash_arc.end(), 0.0);
      // n must fall, since an unmatched entry hands its mass to n - 1 on the same arc.
      for (int32_t n = N; n > 0; --n) {
        beta_dash_arc[n] += beta_dash[q][n] * share;
        const double mass = beta_dash_arc[n];
        switch (b[n]) {
          case 1: {
            beta_dash[a.start_node][n - 1] += mass;
            Entry &e = bins[n][a.word];
            e.total += mass;
            // The arc kept for a word is the single one that brought the most mass, while the
            // total sums over all its arcs.
            if (a.word != 0 && mass > e.best_share) {
              e.best_share = mass;
              e.arc = a.ref;
            }
            time_sums_[n].first += mass * node_times_[a.start_node];
            time_sums_[n].second += mass * node_times_[q];
            time_weights_[n] += mass;
            break;
          }
          // The arc's word matches no entry, so the mass moves back to the arc's start at the same
          // n and no bin gains.
          case 2:
            beta_dash[a.start_node][n] += mass;
            break;
          default:
            beta_dash_arc[n - 1] += mass;
            bins[n][0].total += mass;
            break;
        }
      }
      beta_dash_arc[0] += beta_dash[q][0] * share;
      beta_dash[a.start_node][0] += beta_dash_arc[0];
    }
  }
  // At the start node the first n hypothesis words can only have been
  // deleted: their mass goes to epsilon.
  for (int32_t n = N; n >= 1; --n) {
    // Mass leaves each n exactly once, through case 1, the default case or this step, so the
    // posteriors of a bin add up to 1 apart from rounding.
    beta_dash[1][n - 1] += beta_dash[1][n];
    bins[n][0].total += beta_dash[1][n];
  }
  gamma_.assign(N, {});
  gamma_arcs_.assign(N, {});
  for (int32_t n = 1; n <= N; ++n) {
    std::vector<std::pair<int32_t, const Entry *>> entries;
    for (const auto &e : bins[n])
      if (e.second.total > 0) entries.push_back({e.first, &e.second});
    // The map yields words in rising order and the sort is stable, so of equal posteriors the
    // lower word id comes first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &x, const auto &y) { return x.second->total > y.second->total; });
    for (const auto &e : entries) {
      gamma_[n - 1].push_back({e.first, static_cast<float>(e.second->total)});
      // gamma_arcs_ runs parallel to gamma_; epsilon gets a default reference.
      gamma_arcs_[n - 1].push_back(e.first == 0 ? MbrArc{} : e.second->arc);
    }
  }
}

void MinimumBayesRisk::ComputeTimes() {
  sausage_times_.clear();
  float prev_end = 0;
  for (size_t n = 1; n < time_weights_.size(); ++n) {
    float start = prev_end, end = prev_end;
    // A bin that no arc was aligned with has no times and becomes an empty span at the previous
    // end.
    if (time_weights_[n] > 0) {
      start = static_cast<float>(time_sums_[n].first / time_weights_[n]);
      end = static_cast<float>(time_sums_[n].second / time_weights_[n]);
    }
    // Spans may not overlap: after an end of 10, averages of 8 and 9 become 10 and 10. A start of
    // 12 stays and leaves a gap, unless chainBins pulls it back to 10.
    if (opts_.chainBins || start < prev_end) start = prev_end;
    end = std::max(end, start);
    sausage_times_.push_back({start, end});
    prev_end = end;
  }
}

}  // namespace kaldi
