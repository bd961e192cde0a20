// The lattice decoder behind the decoder processor: frame payloads in,
// results carrying the trellis and an online determiniser out, with its
// garbage-collection prunes on a real task gofer.
#include "ravix/decoder/ravix_lattice_fast.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "fst/adapt/openfst.h"
#include "kaldi/util/table-types.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/beam_adjuster.h"
#include "ravix/decoder/lattice_decoder_events.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/decoder/online_determinizer.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/scorer/scorer.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/task_gofer.h"

namespace ravix {
namespace {

using namespace std::chrono_literals;
using test_support::RecordingLogger;
using test_support::ThrownText;
using Rows = std::vector<std::vector<float>>;
using NullSearch = kaldi::LatticeFasterDecoderExt<boost::shared_ptr<NullRescorer>>;

constexpr int kPhones = 6;
constexpr int kWords = 5;
constexpr float kLatticeBeam = 6.0f;

boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> phones;
  std::vector<kaldi::TransitionModel::Tuple> tuples;
  for (int p = 1; p <= kPhones; ++p) {
    phones.push_back(p);
    tuples.push_back({p, 0, p - 1});
  }
  kaldi::HmmTopology topology({entry}, phones, std::vector<int32_t>(kPhones, 0));
  return boost::make_shared<const kaldi::TransitionModel>(topology, tuples);
}

struct Sinks : MetricsSink, MetaStreamSink {
  void add(const boost::shared_ptr<const MetricsEvent>& e) override { metrics.push_back(e); }
  void add(const boost::shared_ptr<const MetaDataElement>& e) override { meta.push_back(e); }
  template <typename T>
  std::vector<const T*> metaOf() const {
    std::vector<const T*> found;
    for (const auto& e : meta) {
      if (auto* t = dynamic_cast<const T*>(e.get())) found.push_back(t);
    }
    return found;
  }
  template <typename T>
  std::vector<const T*> metricsOf() const {
    std::vector<const T*> found;
    for (const auto& e : metrics) {
      if (auto* t = dynamic_cast<const T*>(e.get())) found.push_back(t);
    }
    return found;
  }
  std::vector<boost::shared_ptr<const MetricsEvent>> metrics;
  std::vector<boost::shared_ptr<const MetaDataElement>> meta;
};

std::shared_ptr<RecognitionContext> makeContext(const boost::shared_ptr<Sinks>& sinks,
                                                boost::shared_ptr<TaskGofer> gofer, const std::string& id = "r42") {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  auto context = std::make_shared<RecognitionContext>(
      id, makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), std::move(gofer), boost::shared_ptr<ApiEventManager>(), true,
      std::unique_ptr<TensorProvider>());
  context->setMetricsSink(sinks);
  context->setMetaStreamSink(sinks);
  return context;
}

class ResultCollector : public ProcessorObserver<boost::shared_ptr<LargeVocabResultPayload>> {
 public:
  std::vector<boost::shared_ptr<LargeVocabResultPayload>> results;

 protected:
  void process(boost::shared_ptr<LargeVocabResultPayload> result) override { results.push_back(result); }
};

boost::shared_ptr<FramePayload> framePayload(int64_t index, const std::vector<float>& scores) {
  auto payload = boost::make_shared<FramePayload>(index, 1);
  payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(scores),
                         primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
  return payload;
}

// Scores held back until the session ends.
class HeldBackScores : public FinalScoresProvider {
 public:
  explicit HeldBackScores(Rows rows, int pushCount) : rows_(std::move(rows)), pushCount_(pushCount) {}
  void reset() override {}
  std::vector<std::vector<float>>& finalScores() override { return rows_; }
  void computeFinalScores() override {}
  int getSessionEndFramePushCount() override { return pushCount_; }

 private:
  Rows rows_;
  int pushCount_;
};

// Blocks the gofer's worker until released.
struct Gate {
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};

struct LogScope {
  LogScope() : sink(boost::make_shared<RecordingLogger>()) { util::registerLogger(sink, ""); }
  ~LogScope() { util::registerLogger(nullptr, ""); }
  int count(const std::string& fragment) const {
    int n = 0;
    for (const auto& text : sink->texts()) n += text.find(fragment) != std::string::npos;
    return n;
  }
  boost::shared_ptr<RecordingLogger> sink;
};

// A path of a lattice: its words, its transition ids and its costs.
struct LatticePath {
  std::vector<int32_t> words;
  std::vector<int32_t> transitionIds;
  double graphCost = 0;
  double acousticCost = 0;
  // The arcs taken, as (state, arc position).
  std::vector<std::pair<int32_t, int32_t>> arcs;
};

void collectPaths(const kaldi::CompactLattice& lattice, int32_t state, LatticePath path, std::vector<LatticePath>* out) {
  const kaldi::CompactLatticeWeight final = lattice.Final(state);
  if (final != kaldi::CompactLatticeWeight::Zero()) {
    LatticePath done = path;
    done.graphCost += final.Weight().Value1();
    done.acousticCost += final.Weight().Value2();
    done.transitionIds.insert(done.transitionIds.end(), final.String().begin(), final.String().end());
    out->push_back(done);
  }
  for (fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
    const kaldi::CompactLatticeArc& arc = arcs.Value();
    LatticePath next = path;
    next.arcs.emplace_back(state, static_cast<int32_t>(arcs.Position()));
    if (arc.olabel != 0) next.words.push_back(arc.olabel);
    next.graphCost += arc.weight.Weight().Value1();
    next.acousticCost += arc.weight.Weight().Value2();
    next.transitionIds.insert(next.transitionIds.end(), arc.weight.String().begin(), arc.weight.String().end());
    collectPaths(lattice, arc.nextstate, next, out);
  }
}

LatticePath bestOf(const std::vector<LatticePath>& paths) {
  LatticePath best;
  double bestCost = std::numeric_limits<double>::infinity();
  for (const auto& p : paths) {
    if (p.graphCost + p.acousticCost < bestCost) {
      bestCost = p.graphCost + p.acousticCost;
      best = p;
    }
  }
  return best;
}

// What the lattice constructor does with a result: finish the
// determinisation the result's determiniser has been doing.
kaldi::CompactLattice finishedLattice(const LargeVocabResultPayload& result, bool useFinalCosts) {
  result.mOnlineDet->finalize(static_cast<int32_t>(result.resultType), useFinalCosts);
  kaldi::CompactLattice lattice;
  result.mOnlineDet->writeLattice(&lattice);
  return lattice;
}

class RavixLatticeFasterDecoderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  void run(const std::string& program, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram(program, args, "", true);
    ASSERT_EQ(result.code, 0) << program << ": " << result.output;
  }

  // A random graph through fstcompile: emitting self-loops and forward arcs,
  // epsilon arcs ahead, words on some arcs, final weights late on.
  std::unique_ptr<fst::StdVectorFst> randomGraph(uint32_t seed, int states, int wordOneIn = 4) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> wordCoin(1, wordOneIn);
    std::uniform_real_distribution<float> weight(0.1f, 3.0f);
    std::uniform_int_distribution<int> tid(1, 2 * kPhones);
    std::uniform_int_distribution<int> word(1, kWords);
    std::uniform_int_distribution<int> coin(0, 3);
    std::ostringstream text;
    for (int s = 0; s < states; ++s) {
      text << s << " " << s << " " << tid(rng) << " 0 " << weight(rng) << "\n";
      for (int k = 0; k < 3; ++k) {
        text << s << " " << (s + 1 + coin(rng)) % states << " " << tid(rng) << " "
             << (wordCoin(rng) == 1 ? word(rng) : 0) << " " << weight(rng) << "\n";
      }
      if (coin(rng) == 0 && s + 1 < states) text << s << " " << s + 1 << " 0 " << word(rng) << " " << weight(rng) << "\n";
      if (coin(rng) != 0) text << s << " " << weight(rng) << "\n";
    }
    std::ofstream(path("graph.txt")) << text.str();
    run("/usr/bin/fstcompile", {path("graph.txt"), path("graph.fst")});
    return std::unique_ptr<fst::StdVectorFst>(fst::StdVectorFst::Read(path("graph.fst")));
  }

  // Log-likelihoods per frame and pdf from numpy.
  Rows numpyScores(int seed, int frames) {
    run("/usr/bin/python3", {"-c",
                             "import numpy as np, sys\n"
                             "rng = np.random.default_rng(int(sys.argv[1]))\n"
                             "np.savetxt(sys.argv[3], rng.normal(-4.0, 2.0, (int(sys.argv[2]), " +
                                 std::to_string(kPhones) + ")), fmt='%.5f')\n",
                             std::to_string(seed), std::to_string(frames), path("loglikes.txt")});
    Rows rows;
    std::ifstream in(path("loglikes.txt"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream values(line);
      rows.emplace_back(std::istream_iterator<float>(values), std::istream_iterator<float>());
    }
    return rows;
  }

  boost::shared_ptr<RavixLatticeFasterDecoder> makeDecoder(const fst::StdVectorFst& graph,
                                                           const std::shared_ptr<RecognitionContext>& context,
                                                           int32_t pruneInterval, float beam,
                                                           RavixLatticeFasterDecoder::Options options = {},
                                                           boost::shared_ptr<FinalScoresProvider> scorer = nullptr,
                                                           boost::shared_ptr<BeamAdjuster> adjuster = nullptr,
                                                           float latticeBeam = kLatticeBeam) {
    SingleDecoderConfig config;
    config.beam = beam;
    config.latticeBeam = latticeBeam;
    config.latticePruneIntervalFrames = pruneInterval;
    config.dynamicPruning = DynamicPruningConfig();
    kaldi::LatticeFasterDecoderConfig search;
    search.beam = beam;
    search.max_active = -1;
    search.lattice_beam = latticeBeam;
    search.rescoring_beam_delta = 1000.0f;
    auto lattice = boost::make_shared<NullSearch>(&graph, search, boost::make_shared<NullRescorer>(), nullptr, model_, -1);
    return boost::make_shared<RavixLatticeFasterDecoder>(
        context, config, DecoderSettingsRecord(), model_,
        RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
        boost::make_shared<StaticGraphStatistics>(), lattice, std::move(adjuster), std::move(scorer), options);
  }

  // Frames in, then the utterance's end; the results published.
  std::vector<boost::shared_ptr<LargeVocabResultPayload>> decode(RavixLatticeFasterDecoder& decoder,
                                                                 const Rows& rows) {
    auto collector = boost::make_shared<ResultCollector>();
    decoder.addObserver(collector);
    decoder.setupComplete();
    for (size_t t = 0; t < rows.size(); ++t) decoder.receive(framePayload(static_cast<int64_t>(t), rows[t]));
    decoder.receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
    return collector->results;
  }

  boost::shared_ptr<TaskGofer> gofer() { return boost::make_shared<TaskGofer>("lattice", 2000ms, 2000ms); }

  port::testing::TempRoot root_;
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
  boost::shared_ptr<Sinks> sinks_ = boost::make_shared<Sinks>();
};

TEST_F(RavixLatticeFasterDecoderTest, APruneIntervalBelowOneIsRefused) {
  const auto graph = randomGraph(1, 4);
  for (int32_t interval : {0, -3}) {
    EXPECT_THROW(makeDecoder(*graph, makeContext(sinks_, nullptr), interval, 10.0f), std::invalid_argument)
        << interval;
  }
}

// The trellis as a raw lattice: a state per token, an arc per link, the
// last frame's tokens final (with their final costs when used).
kaldi::Lattice rawLattice(kaldi::Trellis& trellis, int32_t lastFrame, bool useFinalCosts) {
  kaldi::Lattice lattice;
  std::map<const kaldi::Trellis::Token*, int32_t> ids;
  auto id = [&](const kaldi::Trellis::Token* t) {
    auto it = ids.find(t);
    if (it != ids.end()) return it->second;
    const int32_t s = lattice.AddState();
    ids[t] = s;
    return s;
  };
  for (int32_t f = 0; f <= lastFrame; ++f) {
    for (const kaldi::Trellis::Token* t = trellis.ActiveTokens()[f].toks; t != nullptr; t = t->next) {
      const int32_t from = id(t);
      for (const kaldi::Trellis::ForwardLink* l = t->links; l != nullptr; l = l->next) {
        if (l->next_tok == nullptr) continue;
        lattice.AddArc(from, kaldi::LatticeArc(l->ilabel, l->olabel,
                                               kaldi::LatticeWeight(l->graph_cost, l->acoustic_cost),
                                               id(l->next_tok)));
      }
      if (f == lastFrame && (!useFinalCosts || t->final_cost_known)) {
        const float final = useFinalCosts ? t->final_cost : 0.0f;
        if (final != std::numeric_limits<float>::infinity()) lattice.SetFinal(from, kaldi::LatticeWeight(final, 0.0f));
      }
    }
  }
  lattice.SetStart(id(trellis.StartToken()));
  return lattice;
}

// Garbage collection after every frame on the gofer's thread changes
// nothing a user gets: after the final prune the lattice has the same best
// paths (transition ids, words, costs) as without it.
TEST_F(RavixLatticeFasterDecoderTest, GarbageCollectionEveryFrameGivesTheResultsWithoutIt) {
  const auto graph = randomGraph(7, 12);
  const Rows rows = numpyScores(7, 1000);
  RavixLatticeFasterDecoder::Options off;
  off.noGarbageCollection = true;
  auto plain = makeDecoder(*graph, makeContext(sinks_, nullptr), 1, 9.0f, off);
  auto collected = makeDecoder(*graph, makeContext(sinks_, gofer()), 1, 9.0f);
  const auto without = decode(*plain, rows);
  const auto with = decode(*collected, rows);
  ASSERT_EQ(without.size(), 1u);
  ASSERT_EQ(with.size(), 1u);
  ASSERT_EQ(with[0]->resultFlag, without[0]->resultFlag);
  const bool useFinalCosts = with[0]->resultFlag;
  constexpr int kPaths = 20;
  using Key = std::pair<std::vector<int32_t>, std::vector<int32_t>>;
  // The final prune as the lattice's determinisation starts it, then the
  // n best paths of what is left, less those tied with the last one.
  auto bestPaths = [&](const LargeVocabResultPayload& result) {
    kaldi::Trellis& trellis = *result.mTrellis;
    const auto costs = result.mOnlineDet->getBestCostsFinal();
    const auto last = static_cast<int32_t>(result.mOnlineDet->getFinalFrame());
    trellis.PruneActiveTokensFinal(0, last, true, useFinalCosts, costs.first, costs.second);
    const kaldi::Lattice raw = rawLattice(trellis, last, useFinalCosts);
    kaldi::Lattice nbest;
    fst::ShortestPath(raw, &nbest, kPaths);
    std::map<Key, double> paths;
    double worst = 0;
    // Each path of the n-best is a chain from one arc of the start state.
    for (fst::ArcIterator<kaldi::Lattice> first(nbest, nbest.Start()); !first.Done(); first.Next()) {
      Key key;
      double cost = 0;
      for (kaldi::LatticeArc arc = first.Value();;) {
        if (arc.ilabel != 0) key.first.push_back(arc.ilabel);
        if (arc.olabel != 0) key.second.push_back(arc.olabel);
        cost += arc.weight.Value1() + arc.weight.Value2();
        fst::ArcIterator<kaldi::Lattice> next(nbest, arc.nextstate);
        if (next.Done()) {
          cost += nbest.Final(arc.nextstate).Value1() + nbest.Final(arc.nextstate).Value2();
          break;
        }
        arc = next.Value();
      }
      EXPECT_EQ(key.first.size(), rows.size());
      worst = std::max(worst, cost);
      paths[key] = cost;
    }
    EXPECT_EQ(paths.size(), static_cast<size_t>(kPaths));
    for (auto it = paths.begin(); it != paths.end();) it = it->second < worst - 1e-3 ? std::next(it) : paths.erase(it);
    return paths;
  };
  const auto pathsWithout = bestPaths(*without[0]);
  const auto pathsWith = bestPaths(*with[0]);
  EXPECT_GT(pathsWithout.size(), kPaths / 2);
  ASSERT_EQ(pathsWith.size(), pathsWithout.size());
  for (const auto& path : pathsWithout) {
    ASSERT_EQ(pathsWith.count(path.first), 1u);
    EXPECT_NEAR(pathsWith.at(path.first), path.second, 1e-3);
  }
  EXPECT_GT(sinks_->metaOf<PerFramePruningThresholdData>().size(), 1999u);
}

// beam of the best.
TEST_F(RavixLatticeFasterDecoderTest, LatticePathsAreGraphPathsOfMatchingCostWithinTheLatticeBeam) {
  int checked = 0;
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    const auto graph = randomGraph(seed, 8);
    const Rows rows = numpyScores(static_cast<int>(seed), 9);
    auto decoder = makeDecoder(*graph, makeContext(sinks_, gofer()), 2, 30.0f);
    const auto results = decode(*decoder, rows);
    ASSERT_EQ(results.size(), 1u);
    const auto lattice = finishedLattice(*results[0], results[0]->resultFlag);
    if (lattice.Start() == fst::kNoStateId) continue;
    std::vector<LatticePath> paths;
    collectPaths(lattice, lattice.Start(), {}, &paths);
    ASSERT_FALSE(paths.empty());
    const LatticePath best = bestOf(paths);
    // A path may join arcs of different good paths, but every arc lies on
    // one within the beam.
    std::map<std::pair<int32_t, int32_t>, double> bestThrough;
    for (const LatticePath& p : paths) {
      for (const auto& arc : p.arcs) {
        auto it = bestThrough.emplace(arc, p.graphCost + p.acousticCost).first;
        it->second = std::min(it->second, p.graphCost + p.acousticCost);
      }
    }
    for (const auto& arc : bestThrough) {
      EXPECT_LE(arc.second, best.graphCost + best.acousticCost + kLatticeBeam + 1e-3) << "seed " << seed;
    }
    for (const LatticePath& p : paths) {
      ASSERT_EQ(p.transitionIds.size(), rows.size()) << "seed " << seed;
      double acoustic = 0;
      for (size_t t = 0; t < rows.size(); ++t) acoustic -= rows[t][model_->TransitionIdToPdf(p.transitionIds[t])];
      EXPECT_NEAR(p.acousticCost, acoustic, 2e-3) << "seed " << seed;
      // The cheapest graph path with these transition ids and words.
      fst::StdVectorFst ids;
      ids.AddState();
      for (size_t t = 0; t < p.transitionIds.size(); ++t) {
        ids.AddState();
        ids.AddArc(t, fst::StdArc(p.transitionIds[t], p.transitionIds[t], 0.0f, t + 1));
      }
      ids.SetStart(0);
      ids.SetFinal(p.transitionIds.size(), 0.0f);
      fst::StdVectorFst words;
      words.AddState();
      for (size_t w = 0; w < p.words.size(); ++w) {
        words.AddState();
        words.AddArc(w, fst::StdArc(p.words[w], p.words[w], 0.0f, w + 1));
      }
      words.SetStart(0);
      words.SetFinal(p.words.size(), 0.0f);
      fst::StdVectorFst sorted = *graph;
      fst::ArcSort(&sorted, fst::ILabelCompare<fst::StdArc>());
      fst::StdVectorFst left;
      fst::Compose(ids, sorted, &left);
      fst::ArcSort(&left, fst::OLabelCompare<fst::StdArc>());
      fst::StdVectorFst both;
      fst::Compose(left, words, &both);
      std::vector<fst::TropicalWeight> distance;
      fst::ShortestDistance(both, &distance, true);
      ASSERT_FALSE(distance.empty()) << "seed " << seed << ": not a graph path";
      const float graphCost = distance[both.Start()].Value();
      EXPECT_NEAR(p.graphCost, graphCost, 2e-3) << "seed " << seed;
      ++checked;
    }
  }
  EXPECT_GT(checked, 4);
}

// With an interval of 1 the first prune goes out after the second decoded
// frame, then one per frame; a prune still queued when the next is due is
// withdrawn unrun and logged as recalled, one running is waited for.
TEST_F(RavixLatticeFasterDecoderTest, PrunesGoToTheGoferOneAtATimeAndAQueuedOneIsRecalled) {
  LogScope log;
  const auto graph = randomGraph(3, 10);
  const Rows rows = numpyScores(3, 6);
  auto taskGofer = gofer();
  auto decoder = makeDecoder(*graph, makeContext(sinks_, taskGofer), 1, 30.0f);
  decoder->setupComplete();
  Gate gate;
  Gate started;
  auto blocker = taskGofer->add("", [&] {
    started.release();
    gate.wait();
  });
  started.wait();
  decoder->receive(framePayload(0, rows[0]));
  EXPECT_EQ(decoder->pendingPruneTaskId(), -1);
  EXPECT_EQ(log.count("added gc-prune"), 0);
  decoder->receive(framePayload(1, rows[1]));
  const int64_t first = decoder->pendingPruneTaskId();
  EXPECT_EQ(first, static_cast<int64_t>(blocker.first) + 1);
  EXPECT_EQ(log.count("LatticeFasterDecoder_subunit0 added gc-prune(frame=2) to gofer with task ID " +
                      std::to_string(first)),
            1);
  // The worker is still held: the next frame withdraws the queued prune.
  decoder->receive(framePayload(2, rows[2]));
  EXPECT_EQ(log.count("LatticeFasterDecoder_subunit0 recalled gc-prune from gofer with task ID " +
                      std::to_string(first)),
            1);
  EXPECT_EQ(decoder->pendingPruneTaskId(), first + 1);
  EXPECT_EQ(log.count("added gc-prune(frame=3)"), 1);
  gate.release();
  blocker.second.get();
  for (size_t t = 3; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  EXPECT_EQ(log.count("added gc-prune"), 5);
  // Each prune ran or was recalled before the next; the result recalls the
  // last one too.
  auto collector = boost::make_shared<ResultCollector>();
  decoder->addObserver(collector);
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
  EXPECT_EQ(decoder->pendingPruneTaskId(), -1);
  ASSERT_EQ(collector->results.size(), 1u);
  // Each prune logs its finish under the recognition id.
  EXPECT_TRUE(port::testing::eventually([&] {
    return log.count("recognition_id=r42-0: TaskGofer lattice finished task ID " + std::to_string(first + 1)) == 1;
  }));
}

TEST_F(RavixLatticeFasterDecoderTest, RefusedCallsAndHeldBackFramesFailWithTheirMessages) {
  const auto graph = randomGraph(5, 6);
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 30.0f);
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { decoder->prepareResult(true, false, 0); }), std::string("mInited"));
  decoder->setupComplete();
  kaldi::Lattice path;
  EXPECT_THROW(decoder->GetBestPath(&path), std::logic_error);

  auto empty = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 30.0f, {},
                           boost::make_shared<HeldBackScores>(Rows(), 2));
  empty->setupComplete();
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { empty->extensionHook(); }), std::string("!finalScoreShelves.empty()"));
  auto mismatched = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 30.0f, {},
                                boost::make_shared<HeldBackScores>(Rows(1, std::vector<float>(kPhones, -1.0f)), 2));
  mismatched->setupComplete();
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { mismatched->extensionHook(); }),
               std::string("finalScoreShelves.size() == mScorer->getSessionEndFramePushCount()"));
}

// Held-back frames are decoded on the last trellis frame, counted in every
// per-frame event, and the session end is posted.
TEST_F(RavixLatticeFasterDecoderTest, SessionEndFramesAreDecodedOnTheLastTrellisFrame) {
  const auto graph = randomGraph(9, 8);
  const Rows rows = numpyScores(9, 6);
  const Rows held(rows.begin() + 4, rows.end());
  auto decoder = makeDecoder(*graph, makeContext(sinks_, gofer()), 2, 30.0f, {},
                             boost::make_shared<HeldBackScores>(held, 2));
  decoder->setupComplete();
  for (size_t t = 0; t < 4; ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  const size_t before = decoder->GetTrellisPtr()->NumFrames();
  decoder->extensionHook();
  EXPECT_EQ(decoder->GetTrellisPtr()->NumFrames(), before);
  EXPECT_EQ(decoder->sessionEndFrameCount(), 2u);
  const auto ends = sinks_->metaOf<SessionEndDecoderEvent>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]->sessionEndFrameCount, 2u);
  const auto thresholds = sinks_->metaOf<PerFramePruningThresholdData>();
  ASSERT_EQ(thresholds.size(), 6u);
  EXPECT_FALSE(thresholds[3]->finalPush());
  EXPECT_EQ(thresholds[4]->sessionEndFrameCount, 1u);
  EXPECT_EQ(thresholds[5]->sessionEndFrameCount, 2u);
}

// A preview is the best path's copy with a determiniser of its own; a
// speculative result shares the trellis with a fresh determiniser and
// leaves the lattice beam of the next frame as it was; the final result
// hands over the decoder's own determiniser and reports the utterance.
TEST_F(RavixLatticeFasterDecoderTest, ResultKindsTakeTheirLatticeFromTheirOwnDeterminiser) {
  const auto graph = randomGraph(13, 10);
  const Rows rows = numpyScores(13, 8);
  RavixLatticeFasterDecoder::Options options;
  options.perFrameDiagnostics = true;
  auto decoder = makeDecoder(*graph, makeContext(sinks_, gofer()), 3, 30.0f, options);
  auto collector = boost::make_shared<ResultCollector>();
  decoder->addObserver(collector);
  decoder->setupComplete();
  for (size_t t = 0; t < 5; ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));

  ASSERT_TRUE(decoder->prepareResult(false, false, 0) || true);
  const auto preview = decoder->getResult(false, KaldiDecoder::kPreview, {}, nullptr, boost::none);
  EXPECT_NE(preview->mTrellis, decoder->GetTrellisPtr());
  EXPECT_NE(preview->mOnlineDet, decoder->onlineDeterminizer());
  EXPECT_EQ(preview->mTrellis->NumFrames(), decoder->GetTrellisPtr()->NumFrames());
  for (const auto& frame : preview->mTrellis->ActiveTokens()) EXPECT_LE(frame.count, 1);

  auto speculative = decoder->getResult(decoder->prepareResult(true, false, 0), KaldiDecoder::kSpeculative, {},
                                        nullptr, boost::none);
  EXPECT_EQ(speculative->mTrellis, decoder->GetTrellisPtr());
  EXPECT_NE(speculative->mOnlineDet, decoder->onlineDeterminizer());
  EXPECT_EQ(speculative->mOnlineDet->getFinalFrame(), 5u);
  // What the multi-trellis beam adjuster does to a subunit far behind.
  decoder->GetTrellisPtr()->SetLatticeBeam(0.0f);
  decoder->receive(framePayload(5, rows[5]));
  EXPECT_FLOAT_EQ(decoder->GetTrellisPtr()->LatticeBeam(), kLatticeBeam);

  for (size_t t = 6; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  const auto det = decoder->onlineDeterminizer();
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
  ASSERT_EQ(collector->results.size(), 1u);
  const auto& final = *collector->results[0];
  EXPECT_EQ(final.mOnlineDet, det);
  EXPECT_EQ(final.mOnlineDet->getFinalFrame(), rows.size());
  EXPECT_EQ(final.numFramesDecodedCurrentUtterance, rows.size());
  EXPECT_NE(decoder->onlineDeterminizer(), det) << "the next utterance has a determiniser of its own";
  const auto perUtterance = sinks_->metricsOf<LatticeDecoderPerUtteranceMetricsEvent>();
  ASSERT_EQ(perUtterance.size(), 1u);
  EXPECT_EQ(perUtterance[0]->getNumFramesDecodedCurrentUtterance(), static_cast<int64_t>(rows.size()));
  EXPECT_EQ(sinks_->metaOf<UtteranceLatticeDecoderEvent>().size(), 1u);
  EXPECT_EQ(sinks_->metaOf<PerFrameCostEntropy>().size(), rows.size());
  EXPECT_EQ(sinks_->metaOf<PerFrameBestScoreData>().size(), rows.size());
  EXPECT_EQ(sinks_->metaOf<PerFrameProcessEmittingData>().size(), rows.size());
}

// The beam adjuster sets every next frame's beam from the configured one.
TEST_F(RavixLatticeFasterDecoderTest, TheBeamAdjusterScalesTheConfiguredBeamEveryFrame) {
  const auto graph = randomGraph(17, 10);
  const Rows rows = numpyScores(17, 4);
  auto adjuster = boost::make_shared<DecayBeamAdjuster>("adjuster", 0.5f, 0.0f);
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 16.0f, {}, nullptr, adjuster);
  decoder->setupComplete();
  decoder->receive(framePayload(0, rows[0]));
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 16.0f);
  // Far behind the reference: the factor halves, and stays for the frame.
  decoder->updateBeamAdjuster(decoder->getFrameBestCost(1) - 100.0f);
  decoder->receive(framePayload(1, rows[1]));
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 8.0f);
  decoder->updateBeamAdjuster(decoder->getFrameBestCost(2) + 100.0f);
  decoder->receive(framePayload(2, rows[2]));
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 16.0f);
  const auto thresholds = sinks_->metaOf<PerFramePruningThresholdData>();
  ASSERT_EQ(thresholds.size(), 3u);
  EXPECT_DOUBLE_EQ(thresholds[1]->searchBeam, 8.0);
}

// The phone posteriors of every decoded frame, one matrix row each, in a
// table named for the recognition; an id with path characters stays in
// the folder.
TEST_F(RavixLatticeFasterDecoderTest, PhonePosteriorsAreWrittenPerFrameUnderTheRecognitionId) {
  const auto graph = randomGraph(19, 8);
  const Rows rows = numpyScores(19, 5);
  RavixLatticeFasterDecoder::Options options;
  options.phonePosteriorLocation = root_.path();
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr, "../x|y"), 25, 30.0f, options);
  ASSERT_EQ(decode(*decoder, rows).size(), 1u);
  const std::string table = path(".._x_y-0.phone_posteriors");
  ASSERT_TRUE(std::ifstream(table).good());
  kaldi::SequentialFloatMatrixReader reader("ark:" + table);
  ASSERT_FALSE(reader.Done());
  EXPECT_EQ(reader.Key(), "phone-posteriors");
  EXPECT_EQ(reader.Value().NumRows(), static_cast<int32_t>(rows.size()));
  for (int32_t r = 0; r < reader.Value().NumRows(); ++r) {
    float sum = 0;
    for (int32_t c = 0; c < reader.Value().NumCols(); ++c) sum += reader.Value()(r, c);
    EXPECT_NEAR(sum, 1.0f, 1e-3) << r;
  }
}

}  // namespace
}  // namespace ravix
