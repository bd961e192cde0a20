/* N-gram LM lookups beside a hash map, one core.
 *
 * The tests' model writer makes a back-off n-gram model of 3,000 states
 * over 2,000 labels (up to 80 arcs a state) twice, as the engine's n-gram
 * FST and as a hash-quantised table, each with a text listing of the same
 * model. The floor reads the listing into a std::unordered_map from
 * (state, label) to (weight, next state) plus per-state back-off states and
 * weights, and walks back-offs the same way. Both sides answer one recorded
 * walk of 200,000 transitions (half on labels the state has, half on any
 * label, moving to each answer's next state, back to the start after an
 * impossible label); every answer must agree. Blocks alternate on the
 * thread's CPU clock, the best block of each counting. Target: each LM at
 * most 2x the hash map. */
#include "lm_lookups.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/timing.h"
#include "ravix/decoder/ngram_lms.h"

namespace decodegraph {

namespace {

constexpr int kStates = 3000;
constexpr int kLabels = 2000;
constexpr int kMaxArcs = 80;
constexpr int kQueries = 200000;
constexpr int kRounds = 7;
constexpr double kTarget = 2.0;
// The hash-quantised model's labels start here; the first is the
// end-of-sentence label, which only gives final costs.
constexpr int32_t kHashFirstLabel = 3;

struct Query {
  int32_t state;
  int32_t label;
};

// The floor: the same back-off walk over a hash map.
class MapLm {
 public:
  bool read(const std::string& file) {
    std::ifstream in(file);
    std::string kind;
    while (in >> kind) {
      if (kind == "s") {
        int32_t s = 0, backoff = 0;
        float weight = 0;
        in >> s >> backoff >> weight;
        backoff_.resize(s + 1);
        backoffWeight_.resize(s + 1);
        arcLabels_.resize(s + 1);
        backoff_[s] = backoff;
        backoffWeight_[s] = weight;
      } else if (kind == "a") {
        int32_t s = 0, label = 0, next = 0;
        float weight = 0;
        in >> s >> label >> next >> weight;
        arcs_[key(s, label)] = {weight, next};
        arcLabels_[s].push_back(label);
      } else {
        std::string line;
        std::getline(in, line);
      }
    }
    return !backoff_.empty();
  }

  ravix::LmTransition transition(int32_t state, int32_t label, int32_t endOfSentence) const {
    if (label == endOfSentence) return {INFINITY, -1, label};
    float sum = 0;
    for (int32_t s = state;;) {
      const auto found = arcs_.find(key(s, label));
      if (found != arcs_.end()) return {sum + found->second.first, found->second.second, label};
      const int32_t backoff = backoff_[s];
      if (backoff == -1) return {INFINITY, -1, label};
      sum += backoffWeight_[s];
      if (backoff == s) return {sum, s, label};
      s = backoff;
    }
  }

  const std::vector<int32_t>& labelsOf(int32_t s) const { return arcLabels_[s]; }

 private:
  static uint64_t key(int32_t s, int32_t label) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(s)) << 32) | static_cast<uint32_t>(label);
  }

  std::unordered_map<uint64_t, std::pair<float, int32_t>> arcs_;
  std::vector<int32_t> backoff_;
  std::vector<float> backoffWeight_;
  std::vector<std::vector<int32_t>> arcLabels_;
};

bool writeModel(const std::string& kind, const std::string& file) {
  const std::string command = std::string("python3 ") + DECODEGRAPH_LM_TOOL + " " + kind + " 7 " + file +
                              " --states " + std::to_string(kStates) + " --labels " + std::to_string(kLabels) +
                              " --max-arcs " + std::to_string(kMaxArcs) + " --quiet --model " + file + ".txt";
  return std::system(command.c_str()) == 0;
}

std::vector<Query> recordWalk(const MapLm& map, int32_t start, int32_t firstLabel, int32_t endOfSentence) {
  std::mt19937 random(11);
  std::vector<Query> queries;
  queries.reserve(kQueries);
  int32_t state = start;
  for (int k = 0; k < kQueries; ++k) {
    const auto& own = map.labelsOf(state);
    int32_t label = firstLabel + static_cast<int32_t>(random() % (kLabels + 2));
    if (!own.empty() && random() % 2 == 0) label = own[random() % own.size()];
    queries.push_back({state, label});
    const int32_t next = map.transition(state, label, endOfSentence).nextState;
    state = next == -1 ? start : next;
  }
  return queries;
}

bool same(const ravix::LmTransition& a, const ravix::LmTransition& b) {
  return a.nextState == b.nextState && a.label == b.label && (a.cost == b.cost || (std::isinf(a.cost) && std::isinf(b.cost)));
}

void compareLm(bench::Report& report, const std::string& name, ravix::TrivialTransitionDescriber& lm, const MapLm& map,
               int32_t firstLabel, int32_t endOfSentence) {
  const std::vector<Query> queries = recordWalk(map, lm.getState(), firstLabel, endOfSentence);
  size_t differing = 0;
  for (const Query& q : queries) {
    differing += !same(ravix::transitionFrom(lm, q.state, q.label), map.transition(q.state, q.label, endOfSentence));
  }
  if (!report.expect(differing == 0, name + ": " + std::to_string(differing) + " answers differ from the hash map")) return;
  volatile float sink = 0;
  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          float sum = 0;
          for (const Query& q : queries) sum += static_cast<float>(ravix::transitionFrom(lm, q.state, q.label).nextState);
          sink = sum;
        });
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          float sum = 0;
          for (const Query& q : queries) sum += static_cast<float>(map.transition(q.state, q.label, endOfSentence).nextState);
          sink = sum;
        });
      });
  report.compare(name + " transitions (" + std::to_string(kQueries) + ") vs the same lookups in a std::unordered_map",
                 blocks.bestOurs(), blocks.bestPeer(), "s", blocks.bestOurs() / blocks.bestPeer(),
                 bench::atMost(kTarget));
}

}  // namespace

void benchLmLookups(bench::Report& report, const std::string& dir) {
  const bench::OneCore oneCore;
  const std::string ngramFile = dir + "/lm.fst", hashFile = dir + "/lm.hq";
  MapLm ngramMap, hashMap;
  if (!report.expect(writeModel("ngram", ngramFile) && ngramMap.read(ngramFile + ".txt"), "writing the n-gram FST")) {
    return;
  }
  if (!report.expect(writeModel("hash", hashFile) && hashMap.read(hashFile + ".txt"), "writing the hash table")) {
    return;
  }
  {
    std::shared_ptr<const fst::RavixNgramFst> fst(fst::RavixNgramFst::Read(ngramFile));
    ravix::RavixNgramLm lm("ngram", fst);
    compareLm(report, "RavixNgramLm", lm, ngramMap, 1, -2);
  }
  {
    ravix::RavixHashQuantLm lm("big", ravix::HashNgramQuantLmReader(hashFile)().first);
    compareLm(report, "RavixHashQuantLm", lm, hashMap, kHashFirstLabel, kHashFirstLabel);
  }
  for (const std::string& file : {ngramFile, hashFile}) {
    std::remove(file.c_str());
    std::remove((file + ".txt").c_str());
  }
}

}  // namespace decodegraph
