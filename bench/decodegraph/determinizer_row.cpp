/* The online determiniser beside OpenFST's determinisation, one core.
 *
 * A recorded 502-frame token trellis, as a lattice search leaves it: 25
 * words of 20 frames, each with 3 rival words; a word's tokens walk 5 HMM
 * positions (stay or advance, a transition id each, some links without input
 * label inside a frame) and its last positions cross into the first position
 * of every rival of the next word (after the last word: into the final
 * token) with the word as output label. Our side:
 * the online determiniser's frame steps after every frame (garbage
 * collection every 5 frames, frontier 10 frames behind) and its
 * finalisation, wide lattice beam, then the written lattice. The peer:
 * OpenFST's RmEpsilon and Determinize of the same trellis as a tropical word
 * acceptor (which carries no alignments, so does less). A timed block makes
 * its trellis or acceptor afresh from the recording (not timed) and runs its
 * side; the blocks alternate on the thread's CPU clock, the best of each
 * counting. Both best paths must have the same words (the run fails
 * otherwise); the largest cost difference is printed. Target: the
 * determiniser at most 3x OpenFST. */
#include "determinizer_row.h"

#include <fst/determinize.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-path.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "ravix/decoder/online_determinizer.h"

namespace {

constexpr int kWords = 25;
constexpr int kFramesPerWord = 20;
constexpr int kRivals = 3;
constexpr int kPositions = 5;
constexpr int kFrames = 2 + kWords * kFramesPerWord;
constexpr float kLatticeBeam = 1000.0f;
constexpr uint32_t kGcPruneInterval = 5;
constexpr uint32_t kMinFrontierAdvance = 5;
constexpr uint32_t kFrontierDelay = 10;
constexpr int kRounds = 7;
constexpr double kTarget = 3.0;
constexpr float kInf = std::numeric_limits<float>::infinity();

// One token: its frame, and its rival and position within the word.
struct RecordedToken {
  int frame;
  int rival;
  int position;
  float finalCost;
};

struct RecordedLink {
  int from;
  int to;
  int ilabel;
  int olabel;
  float graph;
  float acoustic;
};

struct Recording {
  std::vector<RecordedToken> tokens;  // frame by frame, the start token first
  std::vector<RecordedLink> links;    // in an order that leaves every total cost final
};

Recording record() {
  std::mt19937 random(97);
  auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
  Recording rec;
  rec.tokens.push_back({0, 0, 0, kInf});
  // The tokens of the previous frame by (rival, position); -1 where none.
  std::vector<int> previous(kRivals * kPositions, -1);
  previous[0] = 0;
  for (int f = 1; f + 1 < kFrames; ++f) {
    const int word = (f - 1) / kFramesPerWord;
    const int offset = (f - 1) % kFramesPerWord;
    std::vector<int> current(kRivals * kPositions, -1);
    for (int r = 0; r < kRivals; ++r) {
      for (int p = 0; p <= std::min(offset, kPositions - 1); ++p) {
        current[r * kPositions + p] = static_cast<int>(rec.tokens.size());
        rec.tokens.push_back({f, r, p, kInf});
      }
    }
    auto link = [&](int from, int to, int ilabel, int olabel, float graph, float acoustic) {
      if (from >= 0 && to >= 0) rec.links.push_back({from, to, ilabel, olabel, graph, acoustic});
    };
    for (int r = 0; r < kRivals; ++r) {
      const int tid = 1 + 2 * ((word * kRivals + r) * kPositions);
      if (offset == 0) {
        // Into the word: from the last positions of every rival of the one before.
        for (int q = 0; q < (f == 1 ? 1 : kRivals); ++q) {
          const int ended = f == 1 ? 0 : 1 + (word - 1) * kRivals + q;
          for (int p = kPositions - 2; p < kPositions; ++p) {
            const int from = f == 1 ? previous[0] : previous[q * kPositions + p];
            link(from, current[r * kPositions], tid, ended, uniform(1, 4), uniform(0.5f, 3));
            if (f == 1) break;
          }
        }
        continue;
      }
      for (int p = 0; p < kPositions; ++p) {
        const int to = current[r * kPositions + p];
        link(previous[r * kPositions + p], to, tid + 2 * p, 0, uniform(0, 0.3f), uniform(0.5f, 3));
        if (p > 0) link(previous[r * kPositions + p - 1], to, tid + 2 * p - 1, 0, uniform(0, 0.3f), uniform(0.5f, 3));
      }
      // Links inside the frame, without input label.
      for (int p = 0; p + 1 < kPositions; p += 2) {
        link(current[r * kPositions + p], current[r * kPositions + p + 1], 0, 0, uniform(0.2f, 1), 0);
      }
    }
    previous = current;
  }
  const int end = static_cast<int>(rec.tokens.size());
  rec.tokens.push_back({kFrames - 1, 0, 0, 0.0f});
  for (int r = 0; r < kRivals; ++r) {
    for (int p = kPositions - 2; p < kPositions; ++p) {
      rec.links.push_back({previous[r * kPositions + p], end, 1, 1 + (kWords - 1) * kRivals + r, uniform(1, 4),
                           uniform(0.5f, 3)});
    }
  }
  return rec;
}

boost::shared_ptr<kaldi::Trellis> makeTrellis(const Recording& rec, std::vector<kaldi::Trellis::Token*>* tokens) {
  auto trellis = boost::make_shared<kaldi::Trellis>(kLatticeBeam);
  tokens->clear();
  for (const auto& t : rec.tokens) {
    auto* tok = trellis->AddToken(static_cast<size_t>(t.frame), static_cast<int64_t>(tokens->size()),
                                  tokens->empty() ? 0.0f : kInf);
    tok->final_cost_known = true;
    tok->final_cost = t.finalCost;
    tokens->push_back(tok);
  }
  trellis->SetStartToken(tokens->front());
  for (const auto& l : rec.links) {
    trellis->AddLink((*tokens)[l.from], (*tokens)[l.to], l.ilabel, l.olabel, l.graph, l.acoustic);
  }
  return trellis;
}

fst::StdVectorFst makeAcceptor(const Recording& rec) {
  fst::StdVectorFst out;
  for (size_t i = 0; i < rec.tokens.size(); ++i) out.AddState();
  out.SetStart(0);
  for (const auto& l : rec.links) out.AddArc(l.from, fst::StdArc(l.olabel, l.olabel, l.graph + l.acoustic, l.to));
  for (size_t i = 0; i < rec.tokens.size(); ++i) {
    if (rec.tokens[i].finalCost != kInf) out.SetFinal(static_cast<int>(i), rec.tokens[i].finalCost);
  }
  return out;
}

struct Best {
  std::vector<int> words;
  double cost = kInf;
  bool found = false;
};

// The best path of an acyclic compact lattice.
Best bestOfLattice(const kaldi::CompactLattice& lattice) {
  Best best;
  if (lattice.Start() == fst::kNoStateId) return best;
  std::vector<int> order;
  fst::TopOrderVisitor<kaldi::CompactLatticeArc> visitor(&order, &best.found);
  fst::DfsVisit(lattice, &visitor);
  if (!best.found) return best;
  const int n = lattice.NumStates();
  std::vector<double> cost(n, kInf);
  std::vector<std::pair<int, int>> back(n, {-1, 0});
  std::vector<int> byOrder(n);
  for (int s = 0; s < n; ++s) byOrder[order[s]] = s;
  cost[lattice.Start()] = 0;
  int bestEnd = -1;
  double bestCost = kInf;
  for (int k = 0; k < n; ++k) {
    const int s = byOrder[k];
    if (cost[s] == kInf) continue;
    const auto final = lattice.Final(s).Weight();
    if (final != kaldi::LatticeWeight::Zero() && cost[s] + final.Value1() + final.Value2() < bestCost) {
      bestCost = cost[s] + final.Value1() + final.Value2();
      bestEnd = s;
    }
    for (fst::ArcIterator<kaldi::CompactLattice> it(lattice, s); !it.Done(); it.Next()) {
      const auto& arc = it.Value();
      const double c = cost[s] + arc.weight.Weight().Value1() + arc.weight.Weight().Value2();
      if (c < cost[arc.nextstate]) {
        cost[arc.nextstate] = c;
        back[arc.nextstate] = {s, arc.ilabel};
      }
    }
  }
  best.found = bestEnd >= 0;
  best.cost = bestCost;
  for (int s = bestEnd; s >= 0 && back[s].first >= 0; s = back[s].first) best.words.push_back(back[s].second);
  std::reverse(best.words.begin(), best.words.end());
  return best;
}

Best bestOfAcceptor(const fst::StdVectorFst& det) {
  Best best;
  fst::StdVectorFst path;
  fst::ShortestPath(det, &path);
  if (path.Start() == fst::kNoStateId) return best;
  best.found = true;
  best.cost = 0;
  for (auto s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<fst::StdVectorFst> it(path, s);
    if (it.Done()) {
      best.cost += path.Final(s).Value();
      break;
    }
    if (it.Value().olabel != 0) best.words.push_back(it.Value().olabel);
    best.cost += it.Value().weight.Value();
    s = it.Value().nextstate;
  }
  return best;
}

}  // namespace

void benchOnlineDeterminizer(bench::Report& report) {
  const bench::OneCore oneCore;
  const Recording rec = record();
  kaldi::CompactLattice lattice;
  Best ours;
  fst::StdVectorFst det;
  auto oursBlock = [&] {
    std::vector<kaldi::Trellis::Token*> tokens;
    auto trellis = makeTrellis(rec, &tokens);
    const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
      auto determinizer = boost::make_shared<ravix::OnlineDeterminizer>(trellis, kGcPruneInterval,
                                                                        kMinFrontierAdvance, kFrontierDelay, 5);
      std::vector<kaldi::Trellis::TokenList*> frames;
      // After each frame the search finished, the frames before it.
      for (int n = 1; n < kFrames; ++n) {
        frames.push_back(&trellis->ActiveTokens()[static_cast<size_t>(n - 1)]);
        determinizer->processFrames(frames);
      }
      determinizer->setFinalFrameToLast();
      determinizer->finalize(2, true);
      determinizer->writeLattice(&lattice);
    });
    return seconds;
  };
  auto peerBlock = [&] {
    fst::StdVectorFst acceptor = makeAcceptor(rec);
    return bench::timed(bench::threadCpuSeconds, [&] {
      fst::RmEpsilon(&acceptor);
      det = fst::StdVectorFst();
      fst::Determinize(acceptor, &det);
    });
  };
  const bench::Blocks blocks = bench::alternate(kRounds, oursBlock, peerBlock);
  ours = bestOfLattice(lattice);
  const Best peer = bestOfAcceptor(det);
  if (!report.expect(ours.found && peer.found, "both determinisations reach a final state")) return;
  const std::vector<int>& words = ours.words;
  if (!report.expect(words == peer.words, "the determiniser's best path has the words of OpenFST's")) return;
  std::printf("online determiniser: %d frames, %zu tokens, %zu links; lattice %d states, OpenFST %d states; "
              "best path %zu words, cost %.4f\n",
              kFrames, rec.tokens.size(), rec.links.size(), lattice.NumStates(), det.NumStates(), words.size(),
              ours.cost);
  std::printf("largest cost difference against OpenFST's determinisation: %.6g\n", std::fabs(ours.cost - peer.cost));
  if (!report.compare("online determiniser (frame steps and finalisation) vs OpenFST RmEpsilon + Determinize",
                      blocks.bestOurs(), blocks.bestPeer(), "s", blocks.bestOurs() / blocks.bestPeer(),
                      bench::atMost(kTarget))) {
    report.reason("the determiniser closes each word's " + std::to_string(kRivals * kPositions * kFramesPerWord) +
                  " tokens once for every one of the " + std::to_string(kRivals) +
                  " rival words before it, each with its own alignment strings, where OpenFST's epsilon removal "
                  "closes every state once and carries no strings");
  }
}
