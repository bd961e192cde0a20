// What the lattice decoder's and lattice constructor's tests share: a
// transition model, random graphs from fstcompile and scores from numpy,
// a recognition context whose sinks keep every event, decoders made over
// the lattice search, and readers of lattice paths.
#pragma once

#include <gtest/gtest.h>

#include "ravix/decoder/ravix_lattice_fast.h"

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
#include "ravix/util/engine_utils.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/task_gofer.h"

namespace ravix {
namespace {

using namespace std::chrono_literals;
using test_support::RecordingLogger;
using test_support::ThrownText;
using Rows = std::vector<std::vector<float>>;
using NullSearch = kaldi::LatticeFasterDecoderExt<boost::shared_ptr<NullRescorer>>;

// The phone count also sets the number of pdfs, the columns of a score row and the range of
// transition ids in random graphs, so these stay in step when it changes.
constexpr int kPhones = 6;
constexpr int kWords = 5;
constexpr float kLatticeBeam = 6.0f;

// Each phone has one emitting state with two transitions, a self-loop and an exit, at 0.5 each.
// Six phones with two transitions give 12 transition ids, the range randomGraph draws its input
// labels from.
inline boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> phones;
  std::vector<kaldi::TransitionModel::Tuple> tuples;
  for (int p = 1; p <= kPhones; ++p) {
    phones.push_back(p);
    // Phones count from 1 and pdfs from 0, so phone 3 is scored by column 2 of a score row.
    tuples.push_back({p, 0, p - 1});
  }
  // All phones share the single topology entry at index 0.
  kaldi::HmmTopology topology({entry}, phones, std::vector<int32_t>(kPhones, 0));
  return boost::make_shared<const kaldi::TransitionModel>(topology, tuples);
}

// Keeps events in order of arrival, metrics and metadata apart. The typed readers return plain
// pointers into the kept events, which stay valid only as long as this object holds them.
struct Sinks : MetricsSink, MetaStreamSink {
  void add(const boost::shared_ptr<const MetricsEvent>& e) override { metrics.push_back(e); }
  void add(const boost::shared_ptr<const MetaDataElement>& e) override { meta.push_back(e); }
  template <typename T>
  std::vector<const T*> metaOf() const {
    std::vector<const T*> found;
    for (const auto& e : meta) {
      // The cast also accepts classes derived from T, so asking for a base type returns all of its
      // kinds.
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

inline std::shared_ptr<RecognitionContext> makeContext(const boost::shared_ptr<Sinks>& sinks,
                                                boost::shared_ptr<TaskGofer> gofer, const std::string& id = "r42") {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  auto context = std::make_shared<RecognitionContext>(
      id, makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), std::move(gofer), boost::shared_ptr<ApiEventManager>(), true,
      std::unique_ptr<TensorProvider>());
  // One object serves as both sinks, so a test can look up either kind of event in the same place.
  context->setMetricsSink(sinks);
  context->setMetaStreamSink(sinks);
  return context;
}

// Holds the published pointers themselves, not copies of the payloads, so a change made to a
// payload after publication shows up here too.
class ResultCollector : public ProcessorObserver<boost::shared_ptr<LargeVocabResultPayload>> {
 public:
  std::vector<boost::shared_ptr<LargeVocabResultPayload>> results;

 protected:
  void process(boost::shared_ptr<LargeVocabResultPayload> result) override { results.push_back(result); }
};

// Wraps one frame's scores, one value per pdf. The tests signal an utterance's end with a
// FramePayload built without this helper, which has an index but no score shelf.
inline boost::shared_ptr<FramePayload> framePayload(int64_t index, const std::vector<float>& scores) {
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
  // Hands out the stored rows by reference, so whatever a caller changes in them stays changed;
  // reset does not restore them.
  std::vector<std::vector<float>>& finalScores() override { return rows_; }
  void computeFinalScores() override {}
  int getSessionEndFramePushCount() override { return pushCount_; }

 private:
  Rows rows_;
  int pushCount_;
};

// Blocks the gofer's worker until released.
struct Gate {
  // The condition is tested before sleeping and after every wake-up, so a release that came first
  // does not leave the waiter hanging, and a spurious wake-up does not let it through.
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  // The flag is set under the mutex so that a waiter cannot miss the change between testing it and
  // going to sleep. Nothing closes the gate again, so each gate serves once.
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

// Records log text for as long as it lives. The destructor registers null under the same name
// instead of putting an earlier logger back, so scopes should follow one another, not overlap.
struct LogScope {
  LogScope() : sink(boost::make_shared<RecordingLogger>()) { util::registerLogger(sink, ""); }
  ~LogScope() { util::registerLogger(nullptr, ""); }
  int count(const std::string& fragment) const {
    int n = 0;
    // Counts log texts, not occurrences: a text containing the fragment twice adds 1.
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

// Walks the lattice depth first and appends one entry for each way of reaching a final state. The
// prefix is passed by value, so branches do not disturb each other. The lattice must be acyclic,
// or the recursion would not end, and the state must exist, which rules out the start of a lattice
// without states. The number of paths can grow exponentially, so this suits only small lattices.
inline void collectPaths(const kaldi::CompactLattice& lattice, int32_t state, LatticePath path, std::vector<LatticePath>* out) {
  const kaldi::CompactLatticeWeight final = lattice.Final(state);
  // A final state may also have outgoing arcs, so the finished path is a copy and the walk goes on
  // below.
  if (final != kaldi::CompactLatticeWeight::Zero()) {
    LatticePath done = path;
    done.graphCost += final.Weight().Value1();
    done.acousticCost += final.Weight().Value2();
    // A compact lattice can carry transition ids on its final weight as well as on its arcs;
    // leaving these out would make a path shorter than the number of frames.
    done.transitionIds.insert(done.transitionIds.end(), final.String().begin(), final.String().end());
    out->push_back(done);
  }
  for (fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
    const kaldi::CompactLatticeArc& arc = arcs.Value();
    LatticePath next = path;
    next.arcs.emplace_back(state, static_cast<int32_t>(arcs.Position()));
    // Label 0 is epsilon and adds no word, but the arc's costs and transition ids still count.
    if (arc.olabel != 0) next.words.push_back(arc.olabel);
    next.graphCost += arc.weight.Weight().Value1();
    next.acousticCost += arc.weight.Weight().Value2();
    next.transitionIds.insert(next.transitionIds.end(), arc.weight.String().begin(), arc.weight.String().end());
    collectPaths(lattice, arc.nextstate, next, out);
  }
}

// Picks the lowest sum of graph and acoustic cost: 5 + 7 = 12 beats 3 + 10 = 13 despite the higher
// graph cost. On a tie the first path stays, and an empty list gives an empty path with zero
// costs.
inline LatticePath bestOf(const std::vector<LatticePath>& paths) {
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
inline kaldi::CompactLattice finishedLattice(const LargeVocabResultPayload& result, bool useFinalCosts) {
  // Finalizing has to come before writing the lattice. It changes the determiniser the result
  // points to, even though the result itself is const, and that pointer must be set.
  result.mOnlineDet->finalize(static_cast<int32_t>(result.resultType), useFinalCosts);
  kaldi::CompactLattice lattice;
  result.mOnlineDet->writeLattice(&lattice);
  return lattice;
}

// Supplies a test's whole input and its decoder: graphs and scores are made by outside programs
// through files in a temporary directory, makeDecoder builds a decoder over a graph, and decode
// takes it through one utterance.
class RavixLatticeFasterDecoderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  // Returns void because ASSERT_EQ requires it. A failure marks the test as failed but leaves only
  // this function, so the caller carries on.
  void run(const std::string& program, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram(program, args, "", true);
    ASSERT_EQ(result.code, 0) << program << ": " << result.output;
  }

  // A random graph through fstcompile: emitting self-loops and forward arcs,
  // epsilon arcs ahead, words on some arcs, final weights late on.
  std::unique_ptr<fst::StdVectorFst> randomGraph(uint32_t seed, int states, int wordOneIn = 4) {
    // A fixed seed makes a graph repeatable with the same standard library; the distributions may
    // give other values with another one.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> wordCoin(1, wordOneIn);
    std::uniform_real_distribution<float> weight(0.1f, 3.0f);
    std::uniform_int_distribution<int> tid(1, 2 * kPhones);
    std::uniform_int_distribution<int> word(1, kWords);
    std::uniform_int_distribution<int> coin(0, 3);
    std::ostringstream text;
    for (int s = 0; s < states; ++s) {
      // The first line's source becomes the start state, so state 0 is the start. Its self-loop
      // consumes a frame, like every arc with a nonzero input label.
      text << s << " " << s << " " << tid(rng) << " 0 " << weight(rng) << "\n";
      for (int k = 0; k < 3; ++k) {
        // Targets lie 1 to 4 states ahead and wrap round: with 10 states, state 8 and a coin of 3
        // give (8 + 1 + 3) % 10 = 2. Such cycles do no harm, because each of these arcs consumes a
        // frame.
        text << s << " " << (s + 1 + coin(rng)) % states << " " << tid(rng) << " "
             << (wordCoin(rng) == 1 ? word(rng) : 0) << " " << weight(rng) << "\n";
      }
      // About one state in four gets an epsilon arc with a word on it. The bound on s + 1 keeps
      // these arcs from wrapping, so there is no cycle of epsilon arcs that a decoder could follow
      // without consuming a frame.
      if (coin(rng) == 0 && s + 1 < states) text << s << " " << s + 1 << " 0 " << word(rng) << " " << weight(rng) << "\n";
      // A line with just a state and a weight makes the state final; about three states in four
      // get one.
      if (coin(rng) != 0) text << s << " " << weight(rng) << "\n";
    }
    std::ofstream(path("graph.txt")) << text.str();
    run("/usr/bin/fstcompile", {path("graph.txt"), path("graph.fst")});
    return std::unique_ptr<fst::StdVectorFst>(fst::StdVectorFst::Read(path("graph.fst")));
  }

  // Log-likelihoods per frame and pdf from numpy.
  Rows numpyScores(int seed, int frames) {
    // With -c, Python puts the arguments after the script at sys.argv[1] onwards: seed, frame
    // count and output file. The output has one line per frame and one column per pdf.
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
      // Reads a line's numbers until the stream runs out, so the row's length comes from the file
      // and not from kPhones.
      rows.emplace_back(std::istream_iterator<float>(values), std::istream_iterator<float>());
    }
    return rows;
  }

  // The graph is passed on by address, so the caller must keep it alive while the decoder is in
  // use. The dynamic pruning settings and the phone table are read from the fixture's members
  // during this call, so a test must set them beforehand.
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
    config.dynamicPruning = dynamicPruning_;
    kaldi::LatticeFasterDecoderConfig search;
    // The beams go into both the decoder's settings and the search's own; they have to agree, so
    // both are filled from the same arguments.
    search.beam = beam;
    search.max_active = -1;
    search.lattice_beam = latticeBeam;
    search.rescoring_beam_delta = 1000.0f;
    auto lattice = boost::make_shared<NullSearch>(&graph, search, boost::make_shared<NullRescorer>(), nullptr, model_, -1);
    return boost::make_shared<RavixLatticeFasterDecoder>(
        context, config, DecoderSettingsRecord(), model_,
        RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), id2phone_,
        boost::make_shared<StaticGraphStatistics>(), lattice, std::move(adjuster), std::move(scorer), options);
  }

  // Frames in, then the utterance's end; the results published.
  std::vector<boost::shared_ptr<LargeVocabResultPayload>> decode(RavixLatticeFasterDecoder& decoder,
                                                                 const Rows& rows) {
    auto collector = boost::make_shared<ResultCollector>();
    // The collector is attached before any frame goes in, so it sees everything published during
    // this call. Calling decode again on the same decoder would add a second collector beside it.
    decoder.addObserver(collector);
    decoder.setupComplete();
    for (size_t t = 0; t < rows.size(); ++t) decoder.receive(framePayload(static_cast<int64_t>(t), rows[t]));
    // The end names the last frame's index, not the count: 9 rows end at index 8.
    decoder.receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
    return collector->results;
  }

  boost::shared_ptr<TaskGofer> gofer() { return boost::make_shared<TaskGofer>("lattice", 2000ms, 2000ms); }

  // Declared first and so destroyed last, after the other members.
  port::testing::TempRoot root_;
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
  boost::shared_ptr<Sinks> sinks_ = boost::make_shared<Sinks>();
  // The decoders' dynamic pruning; none by default.
  DynamicPruningConfig dynamicPruning_;
  // The decoders' id-to-phone table; none by default.
  boost::shared_ptr<Id2phone> id2phone_;
};

}  // namespace
}  // namespace ravix
