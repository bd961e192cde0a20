/* The rescoring language models, one core, on one million transition
 * queries replayed from a lattice search over the decoder benchmark's random
 * graph (200,000 states, 2,000 pdfs) with a random 20,000-word back-off
 * trigram in dash-hash form (built by the compact library from the FST):
 *
 * - RavixDashHashLm beside the compact library's own find/backoff walk over
 *   its state records on the same queries (target <= 1.3x);
 * - CacheLm hits (every query answered before) beside the same lookups,
 *   state then word, on plain two-level sparsehash dense hash maps holding
 *   the same answers, with the cache's sizes and load factors (target <=
 *   4x);
 * - the lattice search with that LM beside the same search with the null
 *   rescorer (target <= 2x).
 * Prints ns per query, ratios, targets and a "difference" line per pair:
 * the queries whose answers (cost, next state) differ. The two searches
 * cannot agree on costs (one adds the LM's), so that pair's line compares
 * the LM search with the same search through the cache, whose answers must
 * give the same best path.
 */
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sparsehash/dense_hash_map>
#include <string>
#include <utility>
#include <vector>

#include "bench/random_decoding.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/hashing/cuckoo_hashing.h"
#include "ravix/decoder/cache_lm.h"
#include "ravix/decoder/ravix_dash_hash_lm.h"
#include "ravix/decoder/walked_lm.h"

namespace {

using bench::LatticeRun;
using Rows = bench::ScoreRows;
using compact::fstext::DashHashNgramQuantLm;
using compact::fstext::NgramLookupResult;
using compact::fstext::NgramState;

constexpr int kStates = 200000;
constexpr int kPdfs = 2000;
constexpr int kFrames = 3000;
constexpr float kBeam = 13.0f;
constexpr int kMaxActive = 7000;
constexpr int kPruneInterval = 25;
constexpr int kVocabulary = 20000;
constexpr size_t kQueries = 1000000;
constexpr int kRounds = 5;
constexpr int kSearchRounds = 3;
// States: 0 sentence start, 1 the empty context, 2 after the sentence end,
// 3.. one per word (its bigram context), then the trigram contexts.
constexpr int kStartState = 0;
constexpr int kUnigramState = 1;
constexpr int kEndState = 2;
constexpr int kEos = kVocabulary + 1;
constexpr int kBackoff = kVocabulary + 2;
constexpr int kWeightBits = 8;

struct Query {
  int32_t state;
  int32_t word;
};

struct Answer {
  float cost;
  int32_t nextState;
};

// Weights on the quantiser's grid (0 .. 25.5 by 0.1) keep the model's
// costs the FST's.
float gridWeight(std::mt19937& rng, int lowest, int highest) {
  return static_cast<float>(std::uniform_int_distribution<int>(lowest, highest)(rng)) * 0.1f;
}

// A back-off trigram over words 1..kVocabulary: the sentence start backs
// off to the empty context (the compact builder enters every longer context
// from one shorter one), every word after the empty context; after each word w four successors u, each with the trigram
// context (w, u), which continues with two successors v of u into (u, v);
// back-off arcs to the shorter context.
fst::StdVectorFst randomTrigram(uint32_t seed) {
  constexpr int kSuccessors = 4;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> word(1, kVocabulary);
  std::uniform_int_distribution<int> pick(0, kSuccessors - 1);
  fst::StdVectorFst lm;
  const int bigramBase = 3;
  for (int s = 0; s < bigramBase + kVocabulary; ++s) lm.AddState();
  lm.SetStart(kStartState);
  const auto bigram = [&](int w) { return bigramBase + w - 1; };
  // Distinct successors per word, and the trigram context of each.
  std::vector<std::vector<int>> successors(kVocabulary + 1);
  std::vector<std::vector<int>> trigram(kVocabulary + 1);
  for (int w = 1; w <= kVocabulary; ++w) {
    while (successors[w].size() < kSuccessors) {
      const int u = word(rng);
      if (std::find(successors[w].begin(), successors[w].end(), u) == successors[w].end()) successors[w].push_back(u);
    }
    for (int k = 0; k < kSuccessors; ++k) {
      trigram[w].push_back(lm.AddState());
      lm.SetFinal(trigram[w].back(), gridWeight(rng, 10, 60));
    }
    lm.SetFinal(bigram(w), gridWeight(rng, 10, 60));
  }
  const auto trigramOf = [&](int w, int u) {
    const auto at = std::find(successors[w].begin(), successors[w].end(), u) - successors[w].begin();
    return trigram[w][static_cast<size_t>(at)];
  };
  // The grid's ends: a free back-off and the largest final weight.
  lm.AddArc(kStartState, fst::StdArc(kBackoff, kBackoff, 0.0f, kUnigramState));
  lm.SetFinal(kUnigramState, 25.5f);
  for (int w = 1; w <= kVocabulary; ++w) {
    lm.AddArc(kUnigramState, fst::StdArc(w, w, gridWeight(rng, 20, 60), bigram(w)));
  }
  lm.AddArc(kUnigramState, fst::StdArc(kEos, kEos, gridWeight(rng, 20, 40), kEndState));
  lm.SetFinal(kEndState, 0.0f);
  for (int w = 1; w <= kVocabulary; ++w) {
    for (int u : successors[w]) {
      lm.AddArc(bigram(w), fst::StdArc(u, u, gridWeight(rng, 2, 25), trigramOf(w, u)));
      const int context = trigramOf(w, u);
      int first = -1;
      for (int j = 0; j < 2; ++j) {
        const int v = successors[u][static_cast<size_t>(pick(rng))];
        if (v == first) continue;
        first = v;
        lm.AddArc(context, fst::StdArc(v, v, gridWeight(rng, 2, 20), trigramOf(u, v)));
      }
      lm.AddArc(context, fst::StdArc(kBackoff, kBackoff, gridWeight(rng, 1, 15), bigram(u)));
    }
    lm.AddArc(bigram(w), fst::StdArc(kBackoff, kBackoff, gridWeight(rng, 1, 20), kUnigramState));
  }
  fst::ArcSort(&lm, fst::ILabelCompare<fst::StdArc>());
  return lm;
}

struct DashKind {
  static const char* kindName() { return ravix::RavixDashHashLm::kindName(); }
  static constexpr bool kRetainsStates = false;
};

// The walked dash-hash model, recording every transition query the search
// makes (up to kQueries).
class RecordingLm : public ravix::TrivialTransitionDescriber {
 public:
  RecordingLm(boost::shared_ptr<const DashHashNgramQuantLm> model, std::vector<Query>* queries)
      : TrivialTransitionDescriber("recording"), mLm(std::move(model), "trigram"), mQueries(queries) {}
  int32_t getStart() const { return mLm.getStart(); }
  void setState(int32_t s) override { mLm.setState(s); }
  int32_t getState() const override { return mLm.getState(); }
  ravix::LmTransition transition(int32_t label) override {
    if (mQueries->size() < kQueries) mQueries->push_back({mLm.getState(), label});
    return mLm.transition(label);
  }
  float finalCost(int32_t s) override { return mLm.finalCost(s); }

 private:
  ravix::RavixDashHashLm mLm;
  std::vector<Query>* mQueries;
};

size_t recordedQueries = 0;

// Queries in the order the search asked them, repeated up to kQueries.
std::vector<Query> recordQueries(const boost::shared_ptr<const DashHashNgramQuantLm>& model,
                                 const fst::StdVectorFst& graph, const Rows& rows,
                                 const boost::shared_ptr<const kaldi::TransitionModel>& tm) {
  std::vector<Query> queries;
  queries.reserve(kQueries);
  auto lm = ravix::makeWalkedLanguageModel<DashKind>(std::make_unique<RecordingLm>(model, &queries));
  bench::runLatticeSearch(graph, rows, tm, kBeam, kMaxActive, kPruneInterval, lm);
  const size_t recorded = queries.size();
  recordedQueries = recorded;
  for (size_t i = 0; recorded > 0 && queries.size() < kQueries; ++i) queries.push_back(queries[i % recorded]);
  return queries;
}

// The compact library's own walk: find, else follow the back-off record.
Answer floorStep(const DashHashNgramQuantLm& model, NgramState state, int32_t word,
                 std::vector<NgramState>& records) {
  float cost = 0.0f;
  for (;;) {
    const NgramLookupResult found = model.find(state, word);
    if (found.found) {
      const int32_t id = found.state.stateId;
      if (static_cast<size_t>(id) >= records.size()) records.resize(static_cast<size_t>(id) + 1);
      records[static_cast<size_t>(id)] = found.state;
      return {cost + found.weight, id};
    }
    const NgramLookupResult back = model.backoff(state);
    if (!back.found) return {ravix::rescore::INFINITE_COST, -1};
    cost += back.weight;
    state = back.state;
  }
}

// The floor of the cache hits: per state a dense hash map from word to the
// answer, in a dense hash map from state, sized and loaded as the cache's.
using PlainStateCache = google::dense_hash_map<int32_t, Answer>;
using PlainCache = google::dense_hash_map<int32_t, PlainStateCache>;
constexpr size_t kPlainStates = 1024;
constexpr size_t kPlainLabels = 64;

PlainCache plainCache(const std::vector<Query>& queries, const std::vector<Answer>& answers) {
  PlainCache table(kPlainStates);
  table.set_empty_key(-1);
  table.min_load_factor(0.2f);
  table.max_load_factor(0.5f);
  for (size_t i = 0; i < queries.size(); ++i) {
    auto slot = table.insert({queries[i].state, PlainStateCache()});
    PlainStateCache& words = slot.first->second;
    if (slot.second) {
      words.resize(kPlainLabels);
      words.set_empty_key(0);
      words.set_deleted_key(std::numeric_limits<int32_t>::min());
      words.min_load_factor(0.2f);
      words.max_load_factor(0.5f);
    }
    words.insert({queries[i].word, answers[i]});
  }
  return table;
}

Answer plainLookup(const PlainCache& table, const Query& query) {
  const auto state = table.find(query.state);
  if (state == table.end()) return {ravix::rescore::INFINITE_COST, -1};
  const auto word = state->second.find(query.word);
  if (word == state->second.end()) return {ravix::rescore::INFINITE_COST, -1};
  return word->second;
}

size_t differing(const std::vector<Answer>& a, const std::vector<Answer>& b) {
  size_t count = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i].cost != b[i].cost || a[i].nextState != b[i].nextState) ++count;
  }
  return count;
}

void printDifference(const char* pair, size_t count) {
  printf("%s: difference: %zu queries with differing answers\n", pair, count);
}

}  // namespace

int main() {
  bench::Report report;
  bench::OneCore core;
  printf(
      "lm_bench: %zu transition queries from a lattice search (graph of %d states, %d pdfs, %d frames, beam %.0f, "
      "max_active %d) with a %d-word dash-hash trigram, one core\n",
      kQueries, kStates, kPdfs, kFrames, kBeam, kMaxActive, kVocabulary);
  static const compact::hashing::RandomizedGreedyCuckooHashingBuilder<unsigned, compact::util::FastIntegerHash> kCuckoo;
  const fst::StdVectorFst trigram = randomTrigram(3);
  const auto model = boost::make_shared<const DashHashNgramQuantLm>(trigram, kStartState, kUnigramState, kBackoff, -1,
                                                                    -1, kEos, kCuckoo, kWeightBits);
  const auto tm = bench::makeTransitionModel(kPdfs);
  const fst::StdVectorFst graph = bench::randomGraph(kStates, kPdfs, 1);
  const Rows rows = bench::randomScores(kFrames, kPdfs, 2);
  const std::vector<Query> queries = recordQueries(model, graph, rows, tm);
  if (queries.size() != kQueries) {
    report.fail("the search asked no transitions");
    return report.exitCode();
  }

  // The dash-hash LM and the compact walk, each answering every query.
  std::vector<Answer> ours(kQueries), walked(kQueries);
  const auto runOurs = [&] {
    ravix::RavixDashHashLm lm(model, "trigram");
    return bench::timed(bench::threadCpuSeconds, [&] {
      for (size_t i = 0; i < kQueries; ++i) {
        lm.setState(queries[i].state);
        const ravix::LmTransition t = lm.transition(queries[i].word);
        ours[i] = {t.cost, t.nextState};
      }
    });
  };
  const auto runFloor = [&] {
    std::vector<NgramState> records;
    const NgramState start = model->start();
    records.resize(static_cast<size_t>(start.stateId) + 1);
    records[static_cast<size_t>(start.stateId)] = start;
    return bench::timed(bench::threadCpuSeconds, [&] {
      for (size_t i = 0; i < kQueries; ++i) {
        const size_t at = static_cast<size_t>(queries[i].state);
        const NgramState state = at < records.size() ? records[at] : start;
        walked[i] = floorStep(*model, state, queries[i].word, records);
      }
    });
  };
  const bench::Blocks dash = bench::alternate(kRounds, runOurs, runFloor);
  const size_t dashDiffering = differing(ours, walked);
  printDifference("RavixDashHashLm and the compact find/backoff walk", dashDiffering);
  const size_t finite = static_cast<size_t>(
      std::count_if(ours.begin(), ours.end(), [](const Answer& a) { return std::isfinite(a.cost); }));
  printf("queries answered with a finite cost: %zu of %zu (%zu asked by the search)\n", finite, kQueries,
         recordedQueries);
  report.expect(dashDiffering == 0, "RavixDashHashLm answers differ from the compact walk's");

  // Cache hits: every query was answered once before the clock starts.
  auto cache = std::make_unique<ravix::CacheLm>(
      ravix::makeWalkedLanguageModel<DashKind>(std::make_unique<ravix::RavixDashHashLm>(model, "trigram")));
  for (const Query& q : queries) {
    cache->setState(q.state);
    cache->getTransition(q.word);
  }
  std::vector<Answer> cached(kQueries), plain(kQueries);
  const PlainCache table = plainCache(queries, ours);
  const bench::Blocks hits = bench::alternate(
      kRounds,
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < kQueries; ++i) {
            cache->setState(queries[i].state);
            const ravix::rescore::Transition t = cache->getTransition(queries[i].word);
            cached[i] = {t.cost, t.nextState};
          }
        });
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (size_t i = 0; i < kQueries; ++i) plain[i] = plainLookup(table, queries[i]);
        });
      });
  const size_t cacheDiffering = differing(cached, plain);
  printDifference("CacheLm hits and the plain hash maps of the same answers", cacheDiffering);
  report.expect(cacheDiffering == 0, "CacheLm hits differ from the answers they cache");

  // The search with the LM beside the search without one.
  LatticeRun withLm, cachedLm, without;
  const bench::Blocks search = bench::alternate(
      kSearchRounds,
      [&] {
        auto lm = ravix::makeWalkedLanguageModel<DashKind>(std::make_unique<ravix::RavixDashHashLm>(model, "trigram"));
        return bench::timed(bench::threadCpuSeconds, [&] {
          withLm = bench::runLatticeSearch(graph, rows, tm, kBeam, kMaxActive, kPruneInterval, lm);
        });
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          without = bench::runLatticeSearch(graph, rows, tm, kBeam, kMaxActive, kPruneInterval,
                                            boost::make_shared<ravix::NullRescorer>());
        });
      });
  {
    auto nested = ravix::makeWalkedLanguageModel<DashKind>(std::make_unique<ravix::RavixDashHashLm>(model, "trigram"));
    auto viaCache = ravix::makeLanguageModel(std::make_unique<ravix::CacheLm>(nested));
    cachedLm = bench::runLatticeSearch(graph, rows, tm, kBeam, kMaxActive, kPruneInterval, viaCache);
  }
  const bool samePath = withLm.best.words == cachedLm.best.words &&
                        std::fabs(withLm.best.cost - cachedLm.best.cost) <= 1e-3 * std::max(1.0, std::fabs(withLm.best.cost));
  printf(
      "lattice search with the LM and the same search through CacheLm: difference: best paths differing %d, cost "
      "difference %.3g (the null-rescorer search's costs lack the LM's: %zu words, cost %.6g)\n",
      samePath ? 0 : 1, std::fabs(withLm.best.cost - cachedLm.best.cost), without.best.words.size(),
      without.best.cost);
  report.expect(samePath, "the LM search's best path differs through the cache");

  const double nsPerQuery = 1e9 / static_cast<double>(kQueries);
  report.compare("RavixDashHashLm ns per query (the compact find/backoff walk as floor; ratio ours / floor)",
                 dash.bestOurs() * nsPerQuery, dash.bestPeer() * nsPerQuery, "ns",
                 dash.bestOurs() / dash.bestPeer(), bench::atMost(1.3));
  report.compare("CacheLm hit ns per query (the same lookups on plain dense hash maps of the same answers as floor; ratio "
                 "ours / floor)",
                 hits.bestOurs() * nsPerQuery, hits.bestPeer() * nsPerQuery, "ns",
                 hits.bestOurs() / hits.bestPeer(), bench::atMost(4.0));
  const double usPerFrame = 1e6 / kFrames;
  report.compare(
      "lattice search with the dash-hash LM, CPU time per frame (the same search with NullRescorer as floor; ratio "
      "ours / floor)",
      search.bestOurs() * usPerFrame, search.bestPeer() * usPerFrame, "us", search.bestOurs() / search.bestPeer(),
      bench::atMost(2.0));
  // The LM splits a graph state by word history: the search over the
  // composition has more tokens within the beam than the one without.
  printf("lattice search with the dash-hash LM: %lld tokens expanded, with NullRescorer %lld (%.3gx)\n",
         static_cast<long long>(withLm.tokensExpanded), static_cast<long long>(without.tokensExpanded),
         static_cast<double>(withLm.tokensExpanded) / static_cast<double>(std::max<int64_t>(without.tokensExpanded, 1)));
  return report.exitCode();
}
