// The multi-decoder over real lattice decoders: the combined result of two
// and three subunits, sequential and on threads, its best path against the
// subunits decoding alone; the gofers the subunits prune on; beam sharing, partial-decoder features, and the
// configurations it refuses.
#include "ravix/decoder/multi_decoder.h"

#include <gtest/gtest.h>

#include "lattice_decoder_fixture.h"

namespace ravix {
namespace {

using test_support::Contains;

// Sinks that several decoding threads may add to.
struct LockedSinks : MetricsSink, MetaStreamSink {
  // Metric events are dropped; they are not what these tests look at.
  void add(const boost::shared_ptr<const MetricsEvent>&) override {}
  void add(const boost::shared_ptr<const MetaDataElement>& e) override {
    // Subunits may publish from several threads, and the vector is not safe to grow without the
    // lock. Elements that are not partial-decoder features are ignored.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto* f = dynamic_cast<const PartialDecoderFeatureEvent*>(e.get())) features.push_back(*f);
  }
  std::mutex mutex;
  std::vector<PartialDecoderFeatureEvent> features;
};

// The frames at which the multi-decoder shared its best cost.
class SharingSpy : public BeamAdjuster {
 public:
  SharingSpy() : BeamAdjuster("spy") {}
  // Hands the beam back unchanged, so watching the schedule does not alter the search.
  float adjustBeam(float beam) override { return beam; }
  // Called with the shared best cost and the subunit's own. The shared one is the lowest among the
  // subunits, so it can equal a subunit's own cost but not exceed it.
  void update(float reference, float own, int frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(frame);
    EXPECT_LE(reference, own);
  }
  void reset() override {}
  std::mutex mutex;
  std::vector<int> frames;
};

// What a test varies about a multi-decoder. The defaults decode the subunits in turn without beam
// sharing, and a subunit for which types has no entry is a "kaldi-lattice" one.
struct Settings {
  std::string parallelism = "none";
  uint32_t freq = 0;
  uint32_t shift = 0;
  DecoderSettingsRecord decoderSettings;
  std::vector<std::string> types;
};

class MultiDecoderTest : public RavixLatticeFasterDecoderTest {
 protected:
  void SetUp() override {
    context_ = makeContext(sinks_, gofer());
    // Replaces the sinks the context was made with, because subunits on threads would add to them
    // at the same time.
    context_->setMetricsSink(locked_);
    context_->setMetaStreamSink(locked_);
    fst::SymbolTable words("words");
    words.AddSymbol("<eps>");
    // Word 3 is spelled as markup, in angle brackets, so that the partial-decoder features have a
    // word to leave out of the hypothesis.
    for (int w = 1; w <= kWords; ++w) words.AddSymbol(w == 3 ? "<w3>" : "w" + std::to_string(w));
    base_ = std::make_unique<fst::SymbolTable>(words);
    vocabulary_ = boost::make_shared<SharedRuntimeSymbolTable>(base_.get());
    std::ofstream(path("phones.txt")) << "sil 1\np2 2\np3 3\np4 4\np5 5\np6 6\n";
    std::ofstream(path("classes.txt")) << "NONSPEECH_CLASS sil\n";
    id2phone_ = boost::make_shared<Id2phone>(path("phones.txt"), path("classes.txt"), false);
    // Three different graphs, which makes three the largest number of subunits build() can be
    // asked for.
    for (uint32_t seed = 0; seed < 3; ++seed) graphs_.push_back(randomGraph(11 + seed, 7));
    rows_ = numpyScores(5, 14);
  }

  // Subunit j searches graph j and gets adjuster j; a subunit past the end of the adjusters gets
  // none. The subunits share context_, the transition model and the beam, so they differ in graph
  // and index alone.
  boost::shared_ptr<MultiDecoder> build(size_t subunits, const Settings& s,
                                        std::vector<boost::shared_ptr<BeamAdjuster>> adjusters = {}) {
    auto config = boost::make_shared<MultiDecoderConfig>();
    config->parallelism = s.parallelism;
    config->beamAdjusterFreq = s.freq;
    config->beamAdjusterFrameShift = s.shift;
    MultiDecoder::Inputs inputs;
    for (size_t j = 0; j < subunits; ++j) {
      auto sub = boost::make_shared<SingleDecoderConfig>();
      // Affects the configuration only. The decoder made below is a lattice decoder whatever the
      // type says, which lets a test present a refused type without building such a decoder.
      sub->decoderType = j < s.types.size() ? s.types[j] : "kaldi-lattice";
      sub->beam = kBeam;
      sub->latticeBeam = kLatticeBeam;
      config->subDecoders.push_back(sub);
      RavixLatticeFasterDecoder::Options options;
      options.subunitIndex = static_cast<int32_t>(j);
      inputs.subDecoders.push_back(makeDecoder(*graphs_[j], context_, 25, kBeam, options, nullptr,
                                               j < adjusters.size() ? adjusters[j] : nullptr));
    }
    inputs.context = context_;
    inputs.config = config;
    inputs.decoderSettings = s.decoderSettings;
    inputs.transitionModel = model_;
    inputs.combiner = boost::make_shared<LargeVocabResultCombiner>(context_, context_->getFrameModel(), model_);
    inputs.wordSymbols = vocabulary_;
    return boost::make_shared<MultiDecoder>(inputs);
  }

  // Frames in, the utterance's end, the session's end; what came out.
  std::vector<LargeVocabResultPayloadPtr> decodeAll(MultiDecoder& decoder, int requestFeaturesAt = -1) {
    auto collector = boost::make_shared<ResultCollector>();
    decoder.addObserver(collector);
    decoder.setupComplete();
    for (size_t t = 0; t < rows_.size(); ++t) {
      auto frame = framePayload(static_cast<int64_t>(t), rows_[t]);
      frame->setPartialDecoderFeatureRequested(static_cast<int>(t) == requestFeaturesAt);
      decoder.receive(frame);
    }
    // The utterance's end is an event, not a frame: it carries the index of the last frame already
    // sent.
    decoder.receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows_.size() - 1), 1)));
    decoder.reset();
    decoder.signalShutdown();
    return collector->results;
  }

  // Paths of a lattice as (words, total cost) in a fixed order.
  static std::vector<std::pair<std::vector<int32_t>, double>> pathsOf(const kaldi::CompactLattice& lattice) {
    std::vector<LatticePath> paths;
    if (lattice.Start() != fst::kNoStateId) collectPaths(lattice, lattice.Start(), LatticePath(), &paths);
    std::vector<std::pair<std::vector<int32_t>, double>> out;
    for (const auto& p : paths) out.emplace_back(p.words, std::round((p.graphCost + p.acousticCost) * 1e3) / 1e3);
    std::sort(out.begin(), out.end());
    return out;
  }

  // A subunit's best path when it decodes alone.
  std::pair<std::vector<int32_t>, double> aloneBest(size_t j) {
    auto decoder = makeDecoder(*graphs_[j], makeContext(boost::make_shared<Sinks>(), gofer()), 25, kBeam);
    auto results = decode(*decoder, rows_);
    EXPECT_FALSE(results.empty());
    const auto lattice = finishedLattice(*results.back(), true);
    const LatticePath best = bestOf([&] {
      std::vector<LatticePath> paths;
      collectPaths(lattice, lattice.Start(), LatticePath(), &paths);
      return paths;
    }());
    return {best.words, best.graphCost + best.acousticCost};
  }

  // Shared by the configurations, the subunits and the decoders that run alone; their best paths
  // are comparable because the beams agree.
  static constexpr float kBeam = 12.0f;
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<LockedSinks> locked_ = boost::make_shared<LockedSinks>();
  std::unique_ptr<fst::SymbolTable> base_;
  boost::shared_ptr<SharedRuntimeSymbolTable> vocabulary_;
  std::vector<std::unique_ptr<fst::StdVectorFst>> graphs_;
  Rows rows_;
};

// With "threads" every subunit prunes its trellis on the thread that
// searches it (no gofer), so that the trellis stays on one core; in turn,
// the recognition's gofer prunes them all.
TEST_F(MultiDecoderTest, SubunitsOnThreadsPruneOnTheThreadsThatSearchThem) {
  // Both rounds use the same context_, so the gofer that the threaded subunits go without is
  // available to them.
  for (const std::string parallelism : {"none", "threads"}) {
    Settings settings;
    settings.parallelism = parallelism;
    auto decoder = build(3, settings);
    const auto& shared = context_->getTaskGofer();
    ASSERT_TRUE(shared);
    for (size_t j = 0; j < 3; ++j) {
      auto lattice = boost::dynamic_pointer_cast<RavixLatticeFasterDecoder>(decoder->subDecoders()[j]);
      ASSERT_TRUE(lattice);
      if (parallelism == "none") {
        EXPECT_EQ(lattice->taskGofer(), shared) << parallelism << " subunit " << j;
      } else {
        EXPECT_FALSE(lattice->taskGofer()) << parallelism << " subunit " << j;
      }
    }
    // The decoder is also run to the end, to show that either way of pruning yields a single
    // combined result.
    EXPECT_EQ(decodeAll(*decoder).size(), 1u) << parallelism;
  }
}

TEST_F(MultiDecoderTest, SubunitsOnThreadsGiveTheSameCombinedResultAsInTurn) {
  for (size_t subunits : {2u, 3u}) {
    Settings inTurn;
    // The temporary decoder lives until the end of this statement; the results are shared pointers
    // and remain valid after it.
    auto sequential = decodeAll(*build(subunits, inTurn));
    Settings threads;
    threads.parallelism = "threads";
    auto threaded = build(subunits, threads);
    // One worker fewer than there are subunits: three subunits have the stages "decodethread0" and
    // "decodethread1".
    EXPECT_EQ(threaded->workerStages().size(), subunits - 1);
    for (size_t j = 0; j + 1 < subunits; ++j) {
      EXPECT_EQ(threaded->workerStages()[j]->getName(), "decodethread" + std::to_string(j));
    }
    EXPECT_EQ(threaded->getNumSubunits(), static_cast<int>(subunits));
    auto parallel = decodeAll(*threaded);
    ASSERT_EQ(sequential.size(), 1u) << subunits << " subunits";
    ASSERT_EQ(parallel.size(), 1u);
    EXPECT_TRUE(sequential[0]->resultFlag);
    // The subunits' averages of active tokens, summed.
    EXPECT_GE(sequential[0]->averageActiveTokensPerFrame, static_cast<int32_t>(subunits));
    EXPECT_EQ(sequential[0]->averageActiveTokensPerFrame, parallel[0]->averageActiveTokensPerFrame);
    // Whole lattices are compared, not just the best path, so a path lost or doubled by the
    // threads would show.
    EXPECT_EQ(pathsOf(*sequential[0]->lattice), pathsOf(*parallel[0]->lattice));
    EXPECT_EQ(sequential[0]->oneBestWords, parallel[0]->oneBestWords);

    // The combined best path is the best of the subunits' own.
    std::pair<std::vector<int32_t>, double> best{{}, std::numeric_limits<double>::infinity()};
    for (size_t j = 0; j < subunits; ++j) {
      // Starts from infinity so that the first subunit is taken, and on equal costs the earlier
      // subunit stays.
      const auto own = aloneBest(j);
      if (own.second < best.second) best = own;
    }
    EXPECT_EQ(sequential[0]->oneBestWords, best.first);
    EXPECT_NEAR(sequential[0]->bestPathCosts.graphCost + sequential[0]->bestPathCosts.acousticCost, best.second,
                1e-3);
  }
}

TEST_F(MultiDecoderTest, BeamSharingSchedule) {
  struct Case {
    std::string parallelism;
    uint32_t freq;
    uint32_t shift;
    std::vector<int> frames;
  };
  // The expected frames t are those where (t + 1) % freq equals shift: with 5 and 1 they are 0, 5
  // and 10, with 5 and 3 they are 2, 7 and 12, and with 5 and 0 they are 4 and 9. A frequency of 0
  // turns sharing off.
  const std::vector<Case> cases = {{"none", 0, 0, {}},
                                   {"none", 5, 1, {0, 5, 10}},
                                   {"none", 5, 3, {2, 7, 12}},
                                   {"threads", 5, 0, {4, 9}}};
  for (const auto& c : cases) {
    Settings s;
    s.parallelism = c.parallelism;
    s.freq = c.freq;
    s.shift = c.shift;
    auto a = boost::make_shared<SharingSpy>();
    auto b = boost::make_shared<SharingSpy>();
    // Each case has new spies, and they are read after decodeAll() has shut the decoder down.
    decodeAll(*build(2, s, {a, b}));
    EXPECT_EQ(a->frames, c.frames) << c.freq << "/" << c.shift;
    EXPECT_EQ(b->frames, c.frames) << c.freq << "/" << c.shift;
  }
}

TEST_F(MultiDecoderTest, PartialDecoderFeaturesOfTheBestHypothesis) {
  Settings s;
  s.decoderSettings.publishUtterancePartialDecoderFeature = true;
  const auto results = decodeAll(*build(2, s), 6);
  ASSERT_EQ(results.size(), 1u);
  // One event for the request at frame 6 and one for the utterance's end, in that order.
  ASSERT_EQ(locked_->features.size(), 2u);
  const auto& partial = locked_->features[0];
  EXPECT_FALSE(partial.final);
  EXPECT_EQ(partial.lastFrameIndex, 6u);
  // Frames of the trellises: the decoded ones and the start.
  EXPECT_EQ(partial.features.numFramesInUtterance, 8);
  EXPECT_TRUE(partial.features.partial);
  const auto& final = locked_->features[1];
  EXPECT_TRUE(final.final);
  EXPECT_FALSE(final.features.partial);
  EXPECT_EQ(final.features.numFramesInUtterance, static_cast<int32_t>(rows_.size() + 1));
  EXPECT_EQ(final.features.numForeignWordsInBestPath, -1);
  // Speech and non-speech frames together cover the trellis, so they add up to the decoded frames
  // plus the start.
  EXPECT_EQ(final.features.oneBestSpeechFrameCount + final.features.oneBestNonSpeechFrameCount,
            static_cast<float>(rows_.size() + 1));
  EXPECT_LE(final.features.oneBestLogPosterior, 0.0f);
  EXPECT_EQ(final.features.frameInMsec,
            static_cast<int64_t>(decodedFramesToMsec(context_->getFrameModel(), rows_.size())));
  // The kept words are the best path's, without markup words.
  std::vector<std::string> expected;
  for (int32_t w : results[0]->oneBestWords) {
    // Word 3 is "<w3>", the markup word of the vocabulary. The word count below leaves it out as
    // well.
    if (w != 3) expected.push_back("w" + std::to_string(w));
  }
  EXPECT_EQ(final.features.partialHypothesis, expected);
  EXPECT_EQ(final.features.numWordsInBestPath, static_cast<int32_t>(expected.size()));
}

TEST_F(MultiDecoderTest, ASpeculativeEndGivesACombinedSpeculativeResult) {
  for (const std::string parallelism : {"none", "threads"}) {
    Settings s;
    s.parallelism = parallelism;
    auto decoder = build(2, s);
    auto collector = boost::make_shared<ResultCollector>();
    decoder->addObserver(collector);
    decoder->setupComplete();
    const size_t half = rows_.size() / 2;
    for (size_t t = 0; t < rows_.size(); ++t) {
      decoder->receive(framePayload(static_cast<int64_t>(t), rows_[t]));
      // Only after the frame that completes the first half does the rest of the body run.
      if (t + 1 != half) continue;
      auto speculative = boost::make_shared<FramePayload>(static_cast<int64_t>(t), 1);
      speculative->setSpeculative(true);
      // The speculative end uses up a result index but does not close the utterance, so the frames
      // that follow still belong to utterance 0.
      decoder->receiveEvent(boost::any(speculative));
      EXPECT_EQ(decoder->getResultIndex(), 1u);
      EXPECT_EQ(decoder->getUtteranceIndex(), 0u);
    }
    decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows_.size() - 1), 1)));
    EXPECT_EQ(decoder->getResultIndex(), 2u);
    EXPECT_EQ(decoder->getUtteranceIndex(), 1u);
    // Checked before reset(), so it is the end event that clears the count. The total equals the
    // number of frames sent: the speculative end made no frame count twice.
    EXPECT_EQ(decoder->numFramesDecodedCurrentUtterance(), 0u);
    EXPECT_EQ(decoder->numFramesDecodedTotal(), rows_.size());
    decoder->reset();
    decoder->signalShutdown();
    // The speculative result comes first with index 0, the final one second with index 1.
    ASSERT_EQ(collector->results.size(), 2u) << parallelism;
    EXPECT_NE(collector->results[0]->resultType, collector->results[1]->resultType);
    EXPECT_EQ(collector->results[0]->resultIndex, 0u);
    EXPECT_EQ(collector->results[1]->resultIndex, 1u);
    EXPECT_TRUE(collector->results[1]->resultFlag);
  }
}

TEST_F(MultiDecoderTest, ConfigurationsItRefuses) {
  Settings capital;
  // Strategy names are compared with case: "threads" is accepted elsewhere in these tests.
  capital.parallelism = "Threads";
  EXPECT_EQ(test_support::ThrownText<std::invalid_argument>([&] { build(2, capital); }),
            "Unrecognized decoder parallelism strategy Threads");
  Settings nested;
  // The second entry is the offending one, so the check has to look past the first subunit.
  nested.types = {"kaldi-lattice", "multi-lattice"};
  const std::string text = test_support::ThrownText<std::runtime_error>([&] { build(2, nested); });
  EXPECT_TRUE(Contains(text, "getDecoderType() != RuntimeDecoderTypes::MULTI_LATTICE\" failed")) << text;
}

}  // namespace
}  // namespace ravix
