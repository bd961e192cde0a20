// The lattice n-best beside fstshortestpath --nshortest=N --unique of the
// lattice's words, mapped onto the confusion network the network builder
// makes of the same lattice; the alignment's worked cases; metrics.
#include "ravix/results/lattice_nbest.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "port/testing/child.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using Payload = LargeVocabResultPayloadPtr;
using Bins = std::vector<std::vector<ResultToken>>;

// Keeps the posted objects themselves and not copies, so a test can compare an event by address
// with the one a token holds. Pointers from all() become invalid once run() clears the elements.
class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override { elements.push_back(element); }
  template <typename T>
  std::vector<const T*> all() const {
    std::vector<const T*> out;
    for (const auto& e : elements) {
      if (auto* t = dynamic_cast<const T*>(e.get())) out.push_back(t);
    }
    return out;
  }
  std::vector<boost::shared_ptr<const MetaDataElement>> elements;
};

// Holds the latest value for each name and passes over events that do not carry unsigned integers.
// A name posted twice keeps its second value, which is why run() clears the map between processor
// calls.
class Metrics : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    if (auto* kv = dynamic_cast<const KeyValueMetricsEvent<UInt64MetricValue>*>(event.get())) {
      for (const auto& entry : kv->getEntries()) values[entry.first] = entry.second.get();
    }
  }
  std::map<std::string, uint64_t> values;
};

class Collector : public ProcessorObserver<Payload> {
 public:
  std::vector<Payload> received;

 protected:
  void process(Payload payload) override { received.push_back(payload); }
};

// Random acyclic lattices of one length for every path (see the network
// builder's tests).
CompactLattice randomLattice(std::mt19937& random) {
  // The result depends only on the generator passed in, so a fixed seed repeats the same lattices
  // with a given standard library. Word 0 can be drawn too, which puts epsilon arcs into some
  // paths.
  std::uniform_int_distribution<int> states(3, 6), word(0, 6), gap(1, 3), extra(0, 2);
  std::uniform_real_distribution<float> cost(0.0f, 3.0f);
  const int n = states(random);
  std::vector<int> time(n, 0);
  // Gives each state a time that rises by 1 to 3 frames. An arc then carries as many transition
  // ids as the frames it spans, so every path from start to end has the same length.
  for (int s = 1; s < n; ++s) time[s] = time[s - 1] + gap(random);
  CompactLattice lattice;
  for (int s = 0; s < n; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int s = 0; s + 1 < n; ++s) {
    const int arcs = 1 + extra(random);
    for (int a = 0; a < arcs; ++a) {
      // The first arc goes to the next state, so every state is reachable and leads on to the end.
      // Others may skip up to two states, capped at the last one. Targets lie beyond s, so no
      // cycle can form.
      const int to = a == 0 ? s + 1 : std::min(n - 1, s + 1 + extra(random));
      // Example: arc 0 of state 1, going from time 2 to time 5, gets the ids 11, 11, 11.
      std::vector<int32_t> ids(time[to] - time[s], 10 * s + a + 1);
      const int w = word(random);
      lattice.AddArc(s, CompactLatticeArc(w, w, CompactLatticeWeight(LatticeWeight(cost(random), cost(random)), ids), to));
    }
  }
  lattice.SetFinal(n - 1, CompactLatticeWeight(LatticeWeight(0.0f, 0.5f), {}));
  return lattice;
}

// The words leave out epsilons; the cost is graph plus acoustic cost summed along the path, with
// the final cost included.
struct ReferencePath {
  std::vector<int32_t> words;
  double cost;
};

// The distinct word sequences fstshortestpath finds, best first.
std::vector<ReferencePath> openFstNbest(const CompactLattice& lattice, int n) {
  // Writes the lattice as acceptor text, sends it through the OpenFst command-line tools and walks
  // the printed result. fstcompile takes the first state it reads as the start; that is state 0
  // here, provided it has an arc or is final.
  std::ostringstream text;
  for (fst::StateIterator<CompactLattice> siter(lattice); !siter.Done(); siter.Next()) {
    const int32_t s = siter.Value();
    for (fst::ArcIterator<CompactLattice> aiter(lattice, s); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc& arc = aiter.Value();
      // The tools work with one cost per arc, so graph and acoustic cost are added. Transition ids
      // are dropped, since only words matter for uniqueness.
      text << s << ' ' << arc.nextstate << ' ' << arc.ilabel << ' '
           << arc.weight.Weight().Value1() + arc.weight.Weight().Value2() << '\n';
    }
    const LatticeWeight f = lattice.Final(s).Weight();
    // A state that is not final gets no line of its own; printing its infinite cost would declare
    // it final.
    if (f != LatticeWeight::Zero()) text << s << ' ' << f.Value1() + f.Value2() << '\n';
  }
  const auto compiled = port::testing::runProgram("/usr/bin/fstcompile", {"--acceptor"}, text.str());
  EXPECT_EQ(compiled.code, 0);
  // --unique counts epsilons as symbols: they go first.
  const auto noEpsilon = port::testing::runProgram("/usr/bin/fstrmepsilon", {}, compiled.output);
  const auto best = port::testing::runProgram("/usr/bin/fstshortestpath",
                                              {"--nshortest=" + std::to_string(n), "--unique"}, noEpsilon.output);
  EXPECT_EQ(best.code, 0);
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {"--acceptor"}, best.output);
  EXPECT_EQ(printed.code, 0);
  // A multimap because the start state has one arc for each path found. The walk below relies on
  // the paths branching only there.
  std::multimap<int32_t, std::tuple<int32_t, int32_t, double>> arcs;
  std::map<int32_t, double> finals;
  std::istringstream lines(printed.output);
  int32_t start = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::vector<std::string> fields;
    for (std::string x; f >> x;) fields.push_back(x);
    if (fields.empty()) continue;
    const int32_t s = std::stoi(fields[0]);
    // fstprint lists the start state first, so the first line names it.
    if (start < 0) start = s;
    // A line with one or two fields describes a final state, a longer one an arc. fstprint leaves
    // out a weight of zero cost, so a missing last field reads as 0.
    if (fields.size() <= 2) {
      finals[s] = fields.size() == 2 ? std::stod(fields[1]) : 0.0;
    } else {
      arcs.emplace(s, std::make_tuple(std::stoi(fields[1]), std::stoi(fields[2]),
                                      fields.size() > 3 ? std::stod(fields[3]) : 0.0));
    }
  }
  std::vector<ReferencePath> out;
  if (start < 0) return out;
  if (finals.count(start)) out.push_back({{}, finals[start]});  // the words all epsilon
  const auto range = arcs.equal_range(start);
  for (auto it = range.first; it != range.second; ++it) {
    ReferencePath path{{}, 0.0};
    auto [to, label, cost] = it->second;
    // Follows one path to its first final state. Each state on the way that is not final must have
    // an arc onward.
    for (;;) {
      // Label 0 adds no word, but its cost still counts towards the path.
      if (label != 0) path.words.push_back(label);
      path.cost += cost;
      if (finals.count(to)) {
        path.cost += finals[to];
        break;
      }
      const auto next = arcs.find(to);
      std::tie(to, label, cost) = next->second;
    }
    out.push_back(path);
  }
  // The printed order of the start's arcs says nothing about rank, so paths are put in order by
  // their total cost.
  std::stable_sort(out.begin(), out.end(), [](const ReferencePath& a, const ReferencePath& b) { return a.cost < b.cost; });
  return out;
}

// The sinks are set on the context before any processor is built from it. Network building and
// n-best extraction are separate steps, so tests can also supply a network made by hand.
class LatticeNbestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->setMetaStreamSink(recorder);
    context->setMetricsSink(metrics);
  }
  // Gives the builder a payload with a copy of the lattice; the builder adds the confusion network
  // to the same payload, which then goes to run(). Lattice and network therefore describe the same
  // utterance.
  Payload networkOf(const CompactLattice& lattice) {
    Lattice2ConfusionNetworkProcessor builder({}, context, tokens, 1.0f, {{0, 0, 0, 0, 1, 1, 0}}, nullptr, nullptr);
    auto collector = boost::make_shared<Collector>();
    builder.addObserver(collector);
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->lattice = boost::make_shared<CompactLattice>(lattice);
    // Random lattices span at most 15 frames (five steps of up to 3), so 50 leaves room. The last
    // frame index is 49 because frames count from 0.
    payload->numAudioFramesCurrentUtterance = 50;
    payload->lastFrameIndex = 49;
    payload->resultType = ASR_FINISHED;
    payload->resultIndex = 1;
    builder.receive(payload);
    return payload;
  }
  // The payload must already hold a lattice and a confusion network; the hypotheses are written
  // into it.
  Payload run(int32_t count, bool insertions, Payload payload) {
    Lattice2NBest processor(count, context, tokens, insertions, nullptr, nullptr, false);
    auto collector = boost::make_shared<Collector>();
    processor.addObserver(collector);
    // Cleared after the network was built and before the n-best runs, so events and metrics of the
    // builder are not counted as the processor's own.
    recorder->elements.clear();
    metrics->values.clear();
    processor.receive(payload);
    EXPECT_EQ(collector->received.size(), 1u);
    return payload;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  boost::shared_ptr<Metrics> metrics = boost::make_shared<Metrics>();
  std::shared_ptr<ID2TokenMap> tokens = std::make_shared<ID2TokenMap>();
};

TEST_F(LatticeNbestTest, HypothesesAreOpenFstsUniquePathsOnTheNetwork) {
  std::mt19937 random(5);
  int compared = 0;
  for (int round = 0; round < 12; ++round) {
    const CompactLattice lattice = randomLattice(random);
    for (bool insertions : {true, false}) {
      // Twelve rounds use each list length from 1 to 6 twice.
      const int n = 1 + round % 6;
      const auto reference = openFstNbest(lattice, n);
      const Payload payload = run(n, insertions, networkOf(lattice));
      const auto& nbest = *payload->nbest;
      // Paths are counted before they are mapped, so mapped and missing ones must add up to the
      // reference. Reading an absent name from the map gives 0, so a missing counter also passes
      // as "none missing".
      EXPECT_EQ(metrics->values["total_nbest_from_lattice"], reference.size());
      EXPECT_EQ(metrics->values["nbest_from_lattice_missing_in_cnet"] + nbest.size(), reference.size());
      if (insertions) EXPECT_EQ(nbest.size(), reference.size()) << "with epsilon bins every path maps";
      const auto scores = recorder->all<NbestHypothesisLatticeScoreEvent>();
      ASSERT_EQ(scores.size(), nbest.size());
      // The hypotheses are the reference paths in order, the missing left out.
      size_t r = 0;
      // Moves through the reference with one cursor that never goes back: each hypothesis has to
      // match a path after the previous match. With three reference paths and the second missing
      // from the network, hypotheses 0 and 1 match paths 0 and 2.
      for (size_t h = 0; h < nbest.size(); ++h) {
        std::vector<int32_t> words;
        for (const ResultToken& t : nbest[h].tokens) {
          // Tokens include the epsilons of skipped bins, while reference paths list real words
          // only.
          if (t.tokenId != 0) words.push_back(t.tokenId);
        }
        while (r < reference.size() && reference[r].words != words) ++r;
        ASSERT_LT(r, reference.size()) << "hypothesis " << h << " is no reference path in order";
        // The reference cost went through decimal text, so a small tolerance is needed.
        EXPECT_NEAR(scores[h]->graphScore() + scores[h]->acousticScore(), reference[r].cost, 1e-3);
        EXPECT_EQ(nbest[h].index, h);
        ++r;
        ++compared;
      }
    }
  }
  // If most paths were missing from the networks the loop would compare almost nothing and still
  // pass; this sets a minimum.
  EXPECT_GT(compared, 30);
}

// One bin per word: {1: 0.6, 0: 0.4} and {2: 0.7, 3: 0.3}, frames 0-10 and 10-20.
Bins twoBins() {
  Bins bins(2);
  auto add = [&](size_t b, int32_t word, float p) {
    ResultToken t;
    t.tokenId = word;
    t.posterior = p;
    t.negLogPosterior = -std::log(p);
    t.startFrame = 10.0f * b;
    t.endFrame = 10.0f * (b + 1);
    // Gives 51 and 50 in the first bin and 62 and 63 in the second, so an arc id tells both the
    // bin and the word.
    t.arcId = 50 + 10 * b + word;
    t.arcEvent = std::make_shared<ConfusionNetworkArcEvent>(0, 0, 0, 0, t.arcId, word, "", p,
                                                            std::vector<ConfusionNetworkArcEvent::Ptr>{}, 2, 0, 0, 0, 0);
    bins[b].push_back(t);
  };
  add(0, 1, 0.6f);
  add(0, 0, 0.4f);
  // This bin has no epsilon, so a path has to take one of its words; only the first bin can be
  // skipped.
  add(1, 2, 0.7f);
  add(1, 3, 0.3f);
  return bins;
}

// A chain lattice of the given words.
CompactLattice chain(const std::vector<int32_t>& words) {
  // There is a single path, so the n-best holds at most one hypothesis. Each arc has graph cost 1,
  // acoustic cost 2 and one transition id. With no words the start state is also the final one.
  CompactLattice lattice;
  lattice.AddState();
  lattice.SetStart(0);
  for (size_t i = 0; i < words.size(); ++i) {
    lattice.AddState();
    lattice.AddArc(i, CompactLatticeArc(words[i], words[i], CompactLatticeWeight(LatticeWeight(1, 2), {1}), i + 1));
  }
  lattice.SetFinal(words.size(), CompactLatticeWeight::One());
  return lattice;
}

TEST_F(LatticeNbestTest, AlignmentCases) {
  struct Case {
    const char* what;
    std::vector<int32_t> path;
    bool insertions;
    std::vector<int32_t> tokens;  // 0: a skipped bin's epsilon
    double posterior;             // 0: missing
  };
  // Worked products: path {3} skips bin 0 by its epsilon at 0.4 and takes word 3 at 0.3, giving
  // 0.12. Path {2, 9} skips bin 0, takes word 2 at 0.7 and inserts 9 at 1e-6, giving 2.8e-7. Path
  // {1} uses bin 0 and then cannot pass bin 1, so it is missing.
  const Case cases[] = {
      {"every word in its bin", {1, 2}, false, {1, 2}, 0.6 * 0.7},
      {"a skipped bin's epsilon", {3}, false, {0, 3}, 0.4 * 0.3},
      {"absent word, no insertions: missing", {9, 2}, false, {}, 0},
      {"absent word inserted", {2, 9}, true, {0, 2, 9}, 0.4 * 0.7 * 1e-6},
      {"a bin without epsilon cannot be skipped", {1}, false, {}, 0},
  };
  for (const Case& c : cases) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->lattice = boost::make_shared<CompactLattice>(chain(c.path));
    payload->confusionNetwork = boost::make_shared<Bins>(twoBins());
    payload->resultType = ASR_FINISHED;
    run(3, c.insertions, payload);
    // A posterior of 0 marks the cases where the path must not map. The list then exists but is
    // empty, and the missing counter shows one.
    if (c.posterior == 0) {
      EXPECT_TRUE(payload->nbest->empty()) << c.what;
      EXPECT_EQ(metrics->values["nbest_from_lattice_missing_in_cnet"], 1u) << c.what;
      continue;
    }
    ASSERT_EQ(payload->nbest->size(), 1u) << c.what;
    const Hypothesis& h = payload->nbest->at(0);
    std::vector<int32_t> ids;
    for (const ResultToken& t : h.tokens) ids.push_back(t.tokenId);
    EXPECT_EQ(ids, c.tokens) << c.what;
    // Compares the ratio and not the difference: next to 2.8e-7 an absolute tolerance of 1e-4
    // would accept nearly anything.
    EXPECT_NEAR(h.posterior / c.posterior, 1.0, 1e-4) << c.what;
    // Holds for inserted words as well, so the processor has to create an event where the network
    // has none.
    for (const ResultToken& t : h.tokens) EXPECT_TRUE(t.arcEvent) << c.what;
  }
}

TEST_F(LatticeNbestTest, InsertedWordTakesTheGapAndGetsItsEvent) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->lattice = boost::make_shared<CompactLattice>(chain({2, 9}));
  payload->confusionNetwork = boost::make_shared<Bins>(twoBins());
  payload->resultType = ASR_FINISHED;
  run(3, true, payload);
  // Position 2 follows the epsilon of the skipped bin 0 and word 2 of bin 1.
  const ResultToken& inserted = payload->nbest->at(0).tokens.at(2);
  EXPECT_EQ(inserted.tokenId, 9);
  EXPECT_FLOAT_EQ(inserted.posterior, 1e-6f);
  // The word comes after the last bin, which ends at frame 20. No gap is left there, so it starts
  // and ends at 20.
  EXPECT_EQ(inserted.startFrame, 20.0f);
  EXPECT_EQ(inserted.endFrame, 20.0f);
  const auto arcs = recorder->all<ConfusionNetworkArcEvent>();
  // Only the inserted word's arc is posted. The events that the network's own tokens already hold
  // are not posted again.
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_EQ(arcs[0], inserted.arcEvent.get());
  EXPECT_EQ(arcs[0]->tokenId(), 9);
  // The costs 1 and 2 are those of the lattice arc for word 9, as chain() sets them.
  EXPECT_EQ(arcs[0]->cost1AsDouble(), 1.0);
  EXPECT_EQ(arcs[0]->cost2AsDouble(), 2.0);
  EXPECT_EQ(arcs[0]->arcsCountAsDouble(), 2.0);
  const auto generation = recorder->all<NbestHypothesisGenerationEvent>();
  ASSERT_EQ(generation.size(), 1u);
  // 50 is the epsilon of bin 0 and 62 is word 2. The inserted word's id is read from its token, so
  // the test does not depend on how new ids are chosen.
  EXPECT_EQ(generation[0]->arcIds(), (std::vector<uint64_t>{50, 62, inserted.arcId}));
  // Two events for three tokens: the lattice path has two words, and the skipped bin's epsilon
  // matches no arc of it.
  EXPECT_EQ(recorder->all<TokenLatticeScoreEvent>().size(), 2u);
}

TEST_F(LatticeNbestTest, PreviewsPostNoMetrics) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->lattice = boost::make_shared<CompactLattice>(chain({1, 2}));
  payload->confusionNetwork = boost::make_shared<Bins>(twoBins());
  payload->resultType = ASR_PREVIEW;
  run(3, false, payload);
  EXPECT_EQ(payload->nbest->size(), 1u);
  EXPECT_TRUE(metrics->values.empty());
  // Only the result type changes between the two runs, so the metrics that now appear depend on it
  // alone.
  payload->resultType = ASR_FINISHED;
  run(3, false, payload);
  // Checks only that the latency was posted, because its value differs from run to run and may be
  // 0.
  EXPECT_EQ(metrics->values.count("lattice_nbest_latency_msec"), 1u);
  EXPECT_EQ(metrics->values["total_nbest_from_lattice"], 1u);
}

TEST_F(LatticeNbestTest, PhonemesNeedTheTransitionMap) {
  // The last argument asks for phonemes while the two null arguments leave out the optional
  // inputs. The processor is built outside the try block, so construction must succeed and the
  // error has to come from receive().
  Lattice2NBest processor(3, context, tokens, false, nullptr, nullptr, true);
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->lattice = boost::make_shared<CompactLattice>(chain({1, 2}));
  payload->confusionNetwork = boost::make_shared<Bins>(twoBins());
  payload->wordAligned = true;
  try {
    processor.receive(payload);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("We allow getting phonemes only when we have available transition id to phone "
                                         "mapping."),
              std::string::npos);
  }
}

}  // namespace
}  // namespace ravix
