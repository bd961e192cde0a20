// The confusion-network processor beside the minimum-Bayes-risk decoding
// of the same lattices (as given, relabelled, scaled): tokens, posteriors,
// arc costs and events; bin times; the mapping file; the dumps.
#include "ravix/results/lattice_to_confusion_network.h"

#include <gtest/gtest.h>

#include <fst/relabel.h>
#include <fst/symbol-table.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "kaldi/lat/sausages.h"
#include "port/testing/temp_root.h"
#include "ravix/metrics/metrics_timeline.h"
#include "ravix/metrics/metrics_timeline_serializer.h"
#include "ravix/results/lattice_dump.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using Payload = LargeVocabResultPayloadPtr;

constexpr FrameLayout kLayout = {{0, 0, 0, 0, 3, 1, 0}};  // three feature frames per lattice frame
// The feature frame at which every test utterance starts. An utterance of 30 frames therefore ends
// at frame 129, which is the cap the bin-time test runs into.
constexpr uint64_t kFirstFrame = 100;

// Keeps plain pointers to the arc events among everything sent to the context's sink, without
// owning them. They are good only while something else holds the events, here the tokens of the
// payload's confusion network, so a test must keep its payload while it reads arcs.
class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override {
    if (auto* arc = dynamic_cast<const ConfusionNetworkArcEvent*>(element.get())) arcs.push_back(arc);
  }
  std::vector<const ConfusionNetworkArcEvent*> arcs;
};

// Holds on to every payload the processor publishes. An empty list after receive is how the
// failure tests see that nothing was passed on.
class Collector : public ProcessorObserver<Payload> {
 public:
  std::vector<Payload> received;

 protected:
  void process(Payload payload) override { received.push_back(payload); }
};

// A random acyclic lattice whose paths all last the same: states at
// increasing times, arcs from each state to later ones (always the next),
// transition-id strings as long as the time between their states.
CompactLattice randomLattice(std::mt19937& random) {
  // Word 0 is epsilon, so arcs without a word occur too; of words 1 to 6, the first three are the
  // ones the mapping file renames.
  std::uniform_int_distribution<int> states(3, 6), word(0, 6), gap(1, 3), extra(0, 2);
  std::uniform_real_distribution<float> cost(0.0f, 3.0f);
  const int n = states(random);
  std::vector<int> time(n, 0);
  // Each gap is at least 1, so times rise strictly: gaps 2, 1, 3 give 0, 2, 3, 6. With at most 6
  // states the last time is at most 15 lattice frames.
  for (int s = 1; s < n; ++s) time[s] = time[s - 1] + gap(random);
  CompactLattice lattice;
  for (int s = 0; s < n; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int s = 0; s + 1 < n; ++s) {
    const int arcs = 1 + extra(random);
    for (int a = 0; a < arcs; ++a) {
      // The first arc always leads to the next state, so every state can be reached and can reach
      // the end. The others may skip up to two states further, capped at the last one, and may run
      // parallel to the first.
      const int to = a == 0 ? s + 1 : std::min(n - 1, s + 1 + extra(random));
      // The string is as long as the time between the two states, so the lengths along every path
      // add up to the last state's time. The value tells arcs apart: the second arc out of state 2
      // repeats 22.
      std::vector<int32_t> ids(time[to] - time[s], 10 * s + a + 1);
      const int w = word(random);
      lattice.AddArc(s, CompactLatticeArc(w, w, CompactLatticeWeight(LatticeWeight(cost(random), cost(random)), ids), to));
    }
  }
  // The final weight carries an acoustic cost of its own, so comparing whole lattices also covers
  // what scaling does to final weights. Its empty string adds no time.
  lattice.SetFinal(n - 1, CompactLatticeWeight(LatticeWeight(0.0f, 0.5f), {}));
  return lattice;
}

// Two words one after the other: 4 and then 6 lattice frames.
CompactLattice twoWords() {
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  // The four costs all differ, so a test that reads 1 or 4 knows which cost of which word it got.
  // With a single path through the lattice, every posterior is 1.
  lattice.AddArc(0, CompactLatticeArc(1, 1, CompactLatticeWeight(LatticeWeight(1, 2), std::vector<int32_t>(4, 1)), 1));
  lattice.AddArc(1, CompactLatticeArc(2, 2, CompactLatticeWeight(LatticeWeight(3, 4), std::vector<int32_t>(6, 2)), 2));
  lattice.SetFinal(2, CompactLatticeWeight::One());
  return lattice;
}

// Looks up the lattice arc that a decoded entry came from. The returned reference points into the
// lattice's own arcs and not into the local iterator, so it holds while the lattice lives
// unchanged. The reference passed in must be valid, which the caller asserts first.
const CompactLatticeArc& arcAt(const CompactLattice& lattice, const kaldi::MbrArc& ref) {
  fst::ArcIterator<CompactLattice> arcs(lattice, ref.state);
  arcs.Seek(ref.arc_index);
  return arcs.Value();
}

// Gives each test a fresh context, sink, observer and word table. Arc ids and recorded events
// therefore start anew in each test, while processors made within one test share the recorder and
// the collector.
class ConfusionNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->setMetaStreamSink(recorder);
    auto table = std::make_shared<fst::SymbolTable>("words");
    table->AddSymbol("<eps>", 0);
    // Ids up to 20 cover both the words the lattices use and the ids 11 to 13 that the mapping
    // file turns some of them into.
    for (int id = 1; id <= 20; ++id) table->AddSymbol("w" + std::to_string(id), id);
    tokens = std::make_shared<ID2TokenMap>(table);
  }
  // Builds a processor wired to the shared collector. The decoder scale is the acoustic scale
  // taken to be in the lattice's costs already; the dump tests show it being undone when a lattice
  // is written.
  std::shared_ptr<Lattice2ConfusionNetworkProcessor> make(const ConfusionNetworkSettings& settings,
                                                          float decoderScale = 1.0f) {
    auto processor = std::make_shared<Lattice2ConfusionNetworkProcessor>(settings, context, tokens, decoderScale,
                                                                          kLayout, nullptr, nullptr);
    processor->addObserver(collector);
    return processor;
  }
  // Wraps a copy of the lattice, because the processor rewrites the payload's lattice in place and
  // the tests still need the original to compute what they expect.
  static Payload payloadOf(const CompactLattice& lattice, uint64_t frames) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->lattice = boost::make_shared<CompactLattice>(lattice);
    payload->numAudioFramesCurrentUtterance = frames;
    // The last frame is inclusive, hence the minus one: 30 frames from 100 end at 129.
    payload->lastFrameIndex = kFirstFrame + frames - 1;
    payload->utteranceIndex = 4;
    payload->resultIndex = 2;
    payload->resultType = ASR_FINISHED;
    return payload;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  boost::shared_ptr<Collector> collector = boost::make_shared<Collector>();
  std::shared_ptr<ID2TokenMap> tokens;
};

// The processor's bins equal the decoding's on the lattice as the
// processor transformed it; every token has its event, in order.
TEST_F(ConfusionNetworkTest, BinsEqualTheDecodingOfTheSameLattice) {
  port::testing::TempRoot root("cnet");
  // The text mixes a comment, a blank line, a leading space, a tab and a trailing space, all of
  // which the reader has to accept.
  const std::string mapping = root.writeFile("/map.txt", "# words 1-3 become 11-13\n\n1 11\n 2\t12 \n3 13\n");
  struct Case {
    const char* what;
    // The value -1 stands for no scaling, both in the settings and in the expected input computed
    // below.
    float scale;
    bool relabel;
  };
  const Case cases[] = {{"as given", -1.0f, false}, {"scaled", 0.3f, false}, {"relabelled and scaled", 2.0f, true}};
  // A fixed seed makes the rounds repeatable. The generator runs on from case to case, so each
  // case sees different lattices.
  std::mt19937 random(7);
  for (const Case& c : cases) {
    ConfusionNetworkSettings settings;
    settings.confusionNetworkAcousticScale = c.scale;
    if (c.relabel) settings.tokenMappingFilepath = mapping;
    auto processor = make(settings);
    // The reference decoding below sets chainBins, so the comparison only makes sense if the
    // processor decodes in that mode as well.
    ASSERT_TRUE(processor->chainBins());
    for (int round = 0; round < 20; ++round) {
      const CompactLattice lattice = randomLattice(random);
      // The expected input gets the same relabelling and scaling by hand, so the reference
      // decoding starts from the lattice the processor should have made.
      CompactLattice expectedInput = lattice;
      if (c.relabel) {
        const std::vector<std::pair<int32_t, int32_t>> pairs = {{1, 11}, {2, 12}, {3, 13}};
        // Input and output labels are mapped alike because the lattice carries the same word on
        // both sides. Word 2 becomes 12, while word 5 has no pair and stays.
        fst::Relabel(&expectedInput, pairs, pairs);
      }
      if (c.scale != -1.0f) scaleLatticeAcousticCosts(expectedInput, c.scale);
      kaldi::MinimumBayesRiskOptions options;
      options.chainBins = true;
      const kaldi::MinimumBayesRisk mbr(expectedInput, options);

      // Both lists are emptied before each round, since the event index below starts at 0.
      // Dropping the old payload can free the events that the recorder still points to, so its
      // list has to go as well before anything reads it.
      collector->received.clear();
      recorder->arcs.clear();
      // The longest random lattice has 15 lattice frames, or 45 feature frames, so 60 always
      // leaves room.
      Payload payload = payloadOf(lattice, 60);
      processor->receive(payload);
      ASSERT_EQ(collector->received.size(), 1u);
      EXPECT_TRUE(fst::Equal(*payload->lattice, expectedInput)) << c.what << ": lattice changed in place";
      const auto& bins = *payload->confusionNetwork;
      ASSERT_EQ(bins.size(), mbr.GetSausageStats().size()) << c.what;
      // Runs on across the bins and is not reset for each: bins of 1, 2 and 1 entries use event 0,
      // events 1 and 2, and event 3.
      size_t event = 0;
      for (size_t b = 0; b < bins.size(); ++b) {
        const auto& stats = mbr.GetSausageStats()[b];
        ASSERT_EQ(bins[b].size(), stats.size());
        double sum = 0;
        for (size_t e = 0; e < stats.size(); ++e, ++event) {
          const ResultToken& token = bins[b][e];
          SCOPED_TRACE(std::string(c.what) + " bin " + std::to_string(b) + " entry " + std::to_string(e));
          EXPECT_EQ(token.tokenId, stats[e].first);
          // Exact equality is right here, because both sides come from the same decoding of equal
          // input.
          EXPECT_EQ(token.posterior, stats[e].second);
          // For a posterior of 1 the negated logarithm is minus zero, and adding zero makes it
          // plain zero.
          EXPECT_FLOAT_EQ(token.negLogPosterior, -std::log(stats[e].second) + 0.0f);
          EXPECT_TRUE(token.flagA && token.flagB);
          sum += token.posterior;
          ASSERT_LT(event, recorder->arcs.size());
          const ConfusionNetworkArcEvent& arc = *recorder->arcs[event];
          // The token must hold the very object the sink received, not an equal copy. This shared
          // ownership is also what keeps the recorder's plain pointers usable.
          EXPECT_EQ(token.arcEvent.get(), &arc);
          EXPECT_EQ(arc.arcId(), token.arcId);
          EXPECT_EQ(arc.tokenId(), token.tokenId);
          EXPECT_EQ(arc.arcPosterior(), token.posterior);
          EXPECT_EQ(arc.arcsCountAsDouble(), stats.size());
          EXPECT_EQ(arc.utteranceIndex(), 4u);
          EXPECT_EQ(arc.resultIndex(), 2u);
          EXPECT_EQ(arc.startFrame(), static_cast<uint64_t>(token.startFrame));
          EXPECT_EQ(arc.endFrame(), static_cast<uint64_t>(token.endFrame));
          EXPECT_EQ(arc.tokenText(), token.tokenId == 0 ? "<eps>" : "w" + std::to_string(token.tokenId));
          const kaldi::MbrArc& ref = mbr.GetSausageArcs()[b][e];
          // An epsilon entry reports zero costs even where the lattice has an epsilon arc with
          // costs of its own.
          if (stats[e].first == 0) {
            EXPECT_EQ(arc.cost1AsDouble(), 0.0);
            EXPECT_EQ(arc.cost2AsDouble(), 0.0);
          } else {
            ASSERT_TRUE(ref.Valid());
            // Costs are read from the transformed lattice, so the acoustic one, the second value,
            // already includes the scale: at 0.3, an original cost of 2 is reported as 0.6.
            const auto& costs = arcAt(expectedInput, ref).weight.Weight();
            EXPECT_EQ(arc.cost1AsDouble(), costs.Value1());
            EXPECT_EQ(arc.cost2AsDouble(), costs.Value2());
          }
          EXPECT_EQ(arc.subwordCountAsDouble(), 0.0);
          // Every event links to all events of the bin before it, in bin order, and those of the
          // first bin link to none. Comparing addresses proves that they are the same objects.
          std::vector<const ConfusionNetworkArcEvent*> preceding;
          for (const auto& p : arc.precedingArcs()) preceding.push_back(p.get());
          std::vector<const ConfusionNetworkArcEvent*> previousBin;
          if (b > 0) {
            for (const ResultToken& t : bins[b - 1]) previousBin.push_back(t.arcEvent.get());
          }
          EXPECT_EQ(preceding, previousBin);
        }
        // The posteriors are rounded floats, so their sum only comes close to 1.
        EXPECT_NEAR(sum, 1.0, 1e-4) << c.what << " bin " << b;
        if (b > 0) EXPECT_GE(bins[b][0].startFrame, bins[b - 1][0].endFrame) << "bins never overlap backwards";
        EXPECT_LE(bins[b][0].startFrame, bins[b][0].endFrame);
      }
      EXPECT_EQ(event, recorder->arcs.size()) << "one event per token";
    }
  }
}

TEST_F(ConfusionNetworkTest, ArcIdsCountUpOverTheRecognition) {
  auto processor = make({});
  processor->receive(payloadOf(twoWords(), 40));
  processor->receive(payloadOf(twoWords(), 40));
  ASSERT_EQ(collector->received.size(), 2u);
  std::vector<uint64_t> ids;
  for (const auto& payload : collector->received) {
    for (const auto& bin : *payload->confusionNetwork) {
      for (const auto& token : bin) ids.push_back(token.arcId);
    }
  }
  // Each payload gives five bins of one token, so the ids run 0 to 4 and then 5 to 9. A counter
  // restarted for each payload would fail at the sixth token.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i);
}

// The decoding of a final result is timed on the recognition's metrics
// timeline and written with its document; a preview's is not.
TEST_F(ConfusionNetworkTest, FinalResultsTimeTheDecodingOnTheTimeline) {
  auto timeline = boost::make_shared<MetricsTimeline>();
  context->setMetricsSink(timeline);
  auto processor = make({});
  processor->receive(payloadOf(twoWords(), 40));
  // The preview differs from the final result in utterance and result index, so anything it left
  // on the timeline would show up in a place of its own.
  Payload preview = payloadOf(twoWords(), 40);
  preview->resultType = ASR_PREVIEW;
  preview->utteranceIndex = 5;
  preview->resultIndex = 0;
  processor->receive(preview);
  ASSERT_EQ(collector->received.size(), 2u);

  MetricsTimelineRectangularSerializer serializer;
  timeline->visitAll(serializer);
  auto document = Json::newObject();
  serializer.serialize(*document, false, 0);
  const auto utterances = document->getMember("PerUtteranceData");
  // The final result is result 2 of utterance 4 (row 4); no row for the preview's utterance 5.
  const auto start = utterances->getMember("mbr_decode_result2_StartTimestampDeltaMicrosec");
  const auto end = utterances->getMember("mbr_decode_result2_EndTimestampDeltaMicrosec");
  // Rows are utterance indices, so a value for utterance 4 makes the column five rows long, with
  // the first four null.
  ASSERT_EQ(start->size(), 5u);
  ASSERT_EQ(end->size(), 5u);
  for (size_t row = 0; row < 4; ++row) EXPECT_TRUE(start->at(row)->isNull());
  EXPECT_GE(end->at(4)->asInt64(), start->at(4)->asInt64());
  // The preview has result index 0, so the column name without a result number must be absent too.
  EXPECT_FALSE(utterances->hasMember("mbr_decode_StartTimestampDeltaMicrosec"));
  // Only the start and the end of the one timed decoding are on the timeline.
  EXPECT_EQ(timeline->size(), 2u);
}

// Lattice frames (0,4) and (4,10) of an utterance starting at frame 100,
// three feature frames each: a bin (s, e) covers 100 + 3s to 101 + 3(e-1).
TEST_F(ConfusionNetworkTest, BinTimesInFeatureFramesAndShiftedByTheOffset) {
  // With offset 0, word bin (4, 10) runs from 100 + 12 = 112 to 101 + 27 = 128. The empty bin (4,
  // 4) would start at 112 and end at 110, and comes out as 110 to 110, its start lowered to its
  // end.
  struct Case {
    int32_t offset;
    std::vector<std::pair<float, float>> times;
  };
  // Epsilon bins of no length lie around the words. With offset 2 and
  // the utterance's last frame 129: starts move back 2 but not before the
  // utterance or the previous end; ends move back 2, raised to their start,
  // but the last word's moves on 2 and is capped at frame 129.
  const Case cases[] = {{0, {{98, 98}, {100, 110}, {110, 110}, {112, 128}, {128, 128}}},
                        {2, {{100, 100}, {100, 108}, {108, 108}, {110, 129}, {129, 129}}}};
  for (const Case& c : cases) {
    ConfusionNetworkSettings settings;
    settings.tokenFrameOffset = c.offset;
    auto processor = make(settings);
    collector->received.clear();
    // Thirty feature frames match the ten lattice frames exactly, which makes 129 the utterance's
    // last frame.
    processor->receive(payloadOf(twoWords(), 30));
    ASSERT_EQ(collector->received.size(), 1u);
    std::vector<std::pair<float, float>> times;
    for (const auto& bin : *collector->received[0]->confusionNetwork) {
      ASSERT_EQ(bin.size(), 1u);
      EXPECT_EQ(bin[0].posterior, 1.0f);
      times.emplace_back(bin[0].startFrame, bin[0].endFrame);
    }
    // With offset 2 the last word starts at 112 - 2 = 110, and its end 128 + 2 = 130 is capped at
    // 129. The epsilon bin after it would start at 126, so it is raised to the previous end and
    // becomes 129 to 129.
    EXPECT_EQ(times, c.times) << "offset " << c.offset;
  }
}

TEST_F(ConfusionNetworkTest, SubwordCountsComeFromThePayload) {
  auto processor = make({});
  Payload payload = payloadOf(twoWords(), 40);
  // Only word 1 gets a list of subwords, so the same payload covers both a word that is found and
  // one that is missing.
  payload->subwordsByWordId = boost::make_shared<std::map<int32_t, std::vector<int32_t>>>();
  (*payload->subwordsByWordId)[1] = {5, 6, 7};
  processor->receive(payload);
  ASSERT_EQ(recorder->arcs.size(), 5u);  // epsilon, w1, epsilon, w2, epsilon
  EXPECT_EQ(recorder->arcs[1]->subwordCountAsDouble(), 3.0);
  EXPECT_EQ(recorder->arcs[3]->subwordCountAsDouble(), 0.0) << "a word missing from the map counts 0";
  EXPECT_EQ(recorder->arcs[1]->cost1AsDouble(), 1.0);
  EXPECT_EQ(recorder->arcs[3]->cost2AsDouble(), 4.0);
  for (size_t epsilon : {0, 2, 4}) {
    const auto& arc = *recorder->arcs[epsilon];
    EXPECT_EQ(arc.tokenId(), 0);
    EXPECT_EQ(arc.cost1AsDouble() + arc.cost2AsDouble() + arc.subwordCountAsDouble(), 0.0);
  }
}

TEST_F(ConfusionNetworkTest, MappingFileOfThreeFieldsFailsConstruction) {
  port::testing::TempRoot root("cnet");
  // The cases are a field too many, a field too few, a field that is no number, and a number too
  // large for 32 bits.
  for (const std::string text : {"1 2 3\n", "1\n", "1 x\n", "1 99999999999\n"}) {
    // Valid lines come first, so the failure has to come from the last line and one bad line is
    // enough to reject the whole file.
    const std::string path = root.writeFile("/bad.txt", "# fine\n\n4 5\n" + text);
    ConfusionNetworkSettings settings;
    settings.tokenMappingFilepath = path;
    try {
      make(settings);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::runtime_error& e) {
      // The path follows the message directly, with no separator between them.
      EXPECT_EQ(std::string(e.what()), "Error processing token mapping file, expected 1:1 integer mapping" + path);
    }
  }
}

TEST_F(ConfusionNetworkTest, CyclicLatticeStopsThePayload) {
  auto processor = make({});
  CompactLattice lattice = twoWords();
  // The arc from state 2 back to state 1 closes a loop with the arc from 1 to 2.
  lattice.AddArc(2, CompactLatticeArc(3, 3, CompactLatticeWeight::One(), 1));
  Payload payload = payloadOf(lattice, 40);
  // The inner handler checks the message and throws again, so that the outer macro can still check
  // the type.
  EXPECT_THROW(
      {
        try {
          processor->receive(payload);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Lattice has cycles in it.");
          throw;
        }
      },
      std::runtime_error);
  // The failure leaves the payload without a network and reaches no observer, so no one sees a
  // half-made result.
  EXPECT_FALSE(payload->confusionNetwork);
  EXPECT_TRUE(collector->received.empty());
}

TEST_F(ConfusionNetworkTest, DumpsReadBack) {
  port::testing::TempRoot root("cnet");
  ConfusionNetworkSettings settings;
  settings.dumpLattices = settings.dumpSausages = true;
  // The lattice folder is not created here, so the processor has to make it. The sausage folder
  // must already exist, as the missing-folder test shows.
  settings.latticesSaveDirectory = root.path() + "/lat";
  settings.sausagesSaveDirectory = root.makeDir("/sau");
  auto processor = make(settings, 0.5f);
  CompactLattice lattice = twoWords();
  // Word 3 competes with word 1 over the same four frames. Its costs add up to 4 against 3, so
  // word 1 is likelier and comes first in their bin.
  lattice.AddArc(0, CompactLatticeArc(3, 3, CompactLatticeWeight(LatticeWeight(2, 2), std::vector<int32_t>(4, 3)), 1));
  Payload payload = payloadOf(lattice, 40);
  payload->resultType = ASR_SPECULATIVE;
  processor->receive(payload);
  ASSERT_EQ(collector->received.size(), 1u);
  // A speculative result's files are named after the recognition id, the kind of result and the
  // result index. The same name is the key inside the lattice archive.
  const std::string name = context->getRecognitionId(true) + "_speculative2";

  kaldi::SequentialCompactLatticeReader reader("ark:" + settings.latticesSaveDirectory + "/" + name + ".lattice");
  ASSERT_FALSE(reader.Done());
  EXPECT_EQ(reader.Key(), name);
  CompactLattice unscaled = lattice;
  // The factor is 1 / 0.5, so word 1's acoustic cost of 2 is written as 4 while its graph cost of
  // 1 stays.
  scaleLatticeAcousticCosts(unscaled, 2.0f);  // the decoder's scale undone
  EXPECT_TRUE(fst::Equal(reader.Value(), unscaled));

  std::ifstream sausage(settings.sausagesSaveDirectory + "/" + name + ".sausage");
  std::stringstream expected;
  // Rebuilds the expected text, one line a bin: the number of entries, then each token id with its
  // posterior, printed at the stream's default precision.
  for (const auto& bin : *payload->confusionNetwork) {
    expected << bin.size() << ":";
    for (const auto& token : bin) expected << " " << token.tokenId << " " << token.posterior;
    expected << "\n";
  }
  std::stringstream text;
  text << sausage.rdbuf();
  EXPECT_EQ(text.str(), expected.str());
  EXPECT_NE(text.str().find("\n2: 1 "), std::string::npos) << "a bin holds the two competing words";
  EXPECT_EQ(reader.Value().InputSymbols()->Find(3), "w3") << "the dump carries the words";
}

TEST_F(ConfusionNetworkTest, MissingSausageFolderStopsThePayload) {
  port::testing::TempRoot root("cnet");
  ConfusionNetworkSettings settings;
  settings.dumpSausages = true;
  // The fresh temporary root never gets this folder.
  settings.sausagesSaveDirectory = root.path() + "/absent";
  auto processor = make(settings);
  Payload payload = payloadOf(twoWords(), 40);
  try {
    processor->receive(payload);
    ADD_FAILURE() << "published";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "specified sausage_save_directory is not a directory: " + settings.sausagesSaveDirectory);
  }
  // The error comes before the network is put on the payload, so a dump that cannot be written
  // also holds back the result.
  EXPECT_FALSE(payload->confusionNetwork);
  EXPECT_TRUE(collector->received.empty());
}

TEST_F(ConfusionNetworkTest, ZeroDecoderScaleCannotDump) {
  port::testing::TempRoot root("cnet");
  ConfusionNetworkSettings settings;
  settings.dumpLattices = true;
  settings.latticesSaveDirectory = root.path();
  // Construction with a zero scale succeeds; the error only comes when a payload has to be dumped,
  // because undoing the scale would divide by zero.
  auto processor = make(settings, 0.0f);
  try {
    processor->receive(payloadOf(twoWords(), 40));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("mDecoderAcousticScale != 0.0"), std::string::npos) << e.what();
  }
}

TEST(PhonemeSpellingTest, RunsOfOnePhoneMakeOnePhone) {
  TransitionPhoneMap map;
  map.index = 0;
  map.phoneOfTransition = {0, 1, 1, 2, 3};
  fst::SymbolTable phones;
  phones.AddSymbol("<eps>", 0);
  phones.AddSymbol("a", 1);
  phones.AddSymbol("b", 2);
  phones.AddSymbol("c", 3);
  // Transitions 1, 2 and 1 all belong to phone 1 and make one "a", and 3 gives "b". The 9 lies
  // beyond the five-entry table and adds nothing, and the two 4s make one "c".
  const PhonemeResult result = spellPhonemes({1, 2, 1, 3, 9, 4, 4}, map, phones);
  EXPECT_EQ(result.symbols(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(result.ids(), (std::vector<int32_t>{1, 2, 3}));
  // With a phone map the flag decides whether bins are chained; without one they are chained even
  // when the flag is false.
  EXPECT_FALSE(chainsBins(boost::make_shared<TransitionPhoneMap>(map), false));
  EXPECT_TRUE(chainsBins(boost::make_shared<TransitionPhoneMap>(map), true));
  EXPECT_TRUE(chainsBins(nullptr, false));
}

}  // namespace
}  // namespace ravix
