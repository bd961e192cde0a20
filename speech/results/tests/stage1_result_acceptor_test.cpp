// First-stage results into second-stage payloads: the lattice as the
// first stage's sender wrote it, its words reconciled with this stage's
// vocabulary, preview counting, the metric table, the events of each
// result type, and the results that cannot be read.
#include "ravix/results/stage1_result_acceptor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using Payload = LargeVocabResultPayloadPtr;
using Vocabulary = LockableRuntimeSymbolTable<boost::recursive_mutex>;
using Record = std::shared_ptr<const datatypes::Stage1Result>;

using Sink = test_support::PublishedRecorder<Payload>;
using test_support::MetricsRecorder;
using ElementRecorder = test_support::MetaDataRecorder;
// "play jazz" with the first stage's words: <eps> 0, play 1, jazz 2.
CompactLattice firstStageLattice(bool withSymbols = true) {
  // Builds a chain of three states, 0 -> 1 -> 2, so states 0 and 1 have exactly one arc each and a
  // test can read an arc by its state alone.
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  // The weight pairs two costs with the transition ids of the frames the arc spans: {4, 3} is two
  // frames, and {6} on the next arc is one. The final-result test checks that this string survives
  // relabelling.
  lattice.AddArc(0, CompactLatticeArc(1, 1, CompactLatticeWeight(LatticeWeight(1, 2), {4, 3}), 1));
  lattice.AddArc(1, CompactLatticeArc(2, 2, CompactLatticeWeight(LatticeWeight(3, 4), {6}), 2));
  lattice.SetFinal(2, CompactLatticeWeight::One());
  if (withSymbols) {
    fst::SymbolTable words("stage1");
    words.AddSymbol("<eps>", 0);
    words.AddSymbol("play", 1);
    words.AddSymbol("jazz", 2);
    // SetOutputSymbols keeps its own copy of the table, so the local one may go out of scope.
    // Skipping the call gives a lattice that is whole but has no words, which the "no symbol
    // table" case relies on.
    lattice.SetOutputSymbols(&words);
  }
  return lattice;
}

// Serialises a lattice to the byte form a Stage1Result carries. A failed write is recorded by
// EXPECT_TRUE but does not stop the test, because ASSERT cannot be used in a function that returns
// a value.
std::vector<uint8_t> bytesOf(const CompactLattice& lattice) {
  std::ostringstream out;
  EXPECT_TRUE(writeLatticeBinary(lattice, out));
  const std::string bytes = out.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Loads a stored lattice from the fuzz corpus folder. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<uint8_t> seed(const std::string& name) {
  std::ifstream in(std::string(RESULTS_TEST_DIR) + "/fuzz/stage1_lattice/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Stage1AcceptorTest : public ::testing::Test {
 protected:
  // The vocabulary differs from the first stage's on purpose: "play" is 2 here and 1 there, and
  // "jazz" is absent, so a label passed through without mapping would show. The sinks are set on
  // the context before the acceptor is built from it.
  Stage1AcceptorTest() {
    fst::SymbolTable words("stage2");
    words.AddSymbol("<eps>", 0);
    words.AddSymbol("music", 1);
    words.AddSymbol("play", 2);
    vocabulary_ = std::make_shared<Vocabulary>(&words);
    context_->setMetricsSink(metrics_);
    context_->setMetaStreamSink(elements_);
    acceptor_ = std::make_unique<Stage1ResultAcceptor>(context_, vocabulary_);
    acceptor_->addObserver(sink_);
  }

  // A result with fixed ids and frames that the expectations below are derived from: 4 comes back
  // as the utterance index and 7 as the result index. 100 frames ending at index 249 start at 249
  // - 100 + 1 = 150.
  static std::shared_ptr<datatypes::Stage1Result> record(int32_t type, const std::vector<uint8_t>& lattice) {
    auto made = std::make_shared<datatypes::Stage1Result>();
    made->utteranceIds[0] = 4;
    made->utteranceIds[1] = 7;
    made->resultType = type;
    made->frameCount = 100;
    made->lastFrameIndex = 249;
    made->lattice = lattice;
    return made;
  }
  // Empties the sink before each receive, so the returned payload belongs to this record and
  // nullptr means nothing was published. An exception from receive passes through to the caller
  // and leaves the sink empty.
  Payload accept(const Record& r) {
    sink_->received.clear();
    acceptor_->receive(r);
    return sink_->received.empty() ? nullptr : sink_->received.back();
  }

  // The initialisers run before the constructor body, so the body can wire these objects together.
  // acceptor_ is declared last and is therefore destroyed first, while the members it was built
  // from still exist.
  std::shared_ptr<Vocabulary> vocabulary_;
  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<MetricsRecorder> metrics_ = boost::make_shared<MetricsRecorder>();
  boost::shared_ptr<ElementRecorder> elements_ = boost::make_shared<ElementRecorder>();
  boost::shared_ptr<Sink> sink_ = boost::make_shared<Sink>();
  std::unique_ptr<Stage1ResultAcceptor> acceptor_;
};

TEST_F(Stage1AcceptorTest, FinalResultBecomesAPayloadInThisStagesWords) {
  auto r = record(2, bytesOf(firstStageLattice()));
  r->wordAligned = 1;
  // Two entries with different keys: only the one under key 3 is expected back as the payload's
  // tagged value.
  r->textEntries = {{3, "tagged"}, {5, "ignored"}};
  r->totalAudioLengthSamples = 16000;
  const Payload payload = accept(r);
  ASSERT_TRUE(payload);
  // Looked up after the accept, because reconciling adds the word to the shared vocabulary. Ids 0
  // to 2 are taken, so "jazz" gets 3.
  const int64_t jazz = vocabulary_->Find("jazz");
  EXPECT_EQ(jazz, 3) << "an unknown word is added";
  ASSERT_TRUE(payload->lattice);
  std::vector<std::pair<int32_t, int32_t>> labels;
  // State 2 is final and has no arc, so the loop stops before it. Both labels of an arc are
  // collected, since input and output side must be mapped alike.
  for (int s = 0; s < 2; ++s) {
    fst::ArcIterator<CompactLattice> arc(*payload->lattice, s);
    labels.emplace_back(arc.Value().ilabel, arc.Value().olabel);
  }
  EXPECT_EQ(labels, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {3, 3}})) << "play 1 -> 2, jazz 2 -> 3";
  fst::ArcIterator<CompactLattice> first(*payload->lattice, 0);
  EXPECT_EQ(first.Value().weight.String(), (std::vector<int32_t>{4, 3})) << "weights kept";
  EXPECT_EQ(payload->utteranceIndex, 4u);
  EXPECT_EQ(payload->resultIndex, 7u);
  EXPECT_EQ(payload->resultType, ASR_FINISHED);
  EXPECT_TRUE(payload->resultFlag);
  EXPECT_EQ(payload->numAudioFramesCurrentUtterance, 100u);
  EXPECT_EQ(payload->lastFrameIndex, 249u);
  EXPECT_TRUE(payload->wordAligned);
  ASSERT_TRUE(payload->taggedValue);
  EXPECT_EQ(payload->taggedValue->second, "tagged");
  EXPECT_EQ(payload->stageOneAudioLengthSamples.value_or(0), 16000u);
}

// The acceptor keeps its preview count between results, so the whole test runs on one acceptor and
// the order of the calls matters.
TEST_F(Stage1AcceptorTest, PreviewsAreCountedAcrossResults) {
  const auto lattice = bytesOf(firstStageLattice());
  std::vector<uint64_t> previewIndices;
  // The three previews get 0, 1 and 2, and the final result gets 3, the number of previews before
  // it.
  for (int32_t type : {0, 0, 0, 2}) previewIndices.push_back(accept(record(type, lattice))->previewIndex);
  EXPECT_EQ(previewIndices, (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_FALSE(accept(record(1, lattice))->resultFlag) << "only a final result is flagged";
}

TEST_F(Stage1AcceptorTest, MetricsAreFiledUnderTheTablesNames) {
  // Must exist before the accept, so that the warning about index 11 is captured.
  test_support::ScopedLogSink log;
  auto r = record(2, bytesOf(firstStageLattice()));
  // Indices 0 to 10 have names in the table and 11 does not, so twelve values go in and eleven
  // come out. Each value is 100 plus its index, which shows which index landed under which name.
  for (int32_t index = 0; index <= 11; ++index) r->metrics.emplace_back(index, 100 + index);
  // A duplicate of index 4 with another value: 104 was filed first and has to stay.
  r->metrics.emplace_back(4, -1);
  const Payload payload = accept(r);
  EXPECT_EQ(payload->utteranceMetrics.size(), 11u);
  EXPECT_EQ(payload->utteranceMetrics.at("stage1_lc2_result_building_msec"), 100);
  EXPECT_EQ(payload->utteranceMetrics.at("stage1_ravix_latency_msec"), 104) << "the first value holds";
  EXPECT_EQ(payload->utteranceMetrics.at("stage1_preview_result_building_avg_latency_msec"), 110);
  EXPECT_TRUE(log.sink->has("Unexpected metric index in Stage1Result: 11, discarding this metric value"));
}

TEST_F(Stage1AcceptorTest, EventsOfEachResultType) {
  const auto lattice = bytesOf(firstStageLattice());
  // Type 0 is a preview: one metrics event and no metadata element.
  accept(record(0, lattice));
  ASSERT_EQ(metrics_->events.size(), 1u) << "a preview reports its building only";
  EXPECT_TRUE(elements_->elements.empty());
  const auto* building = dynamic_cast<const ResultBuildingMetricsEvent*>(metrics_->events[0].get());
  ASSERT_NE(building, nullptr);
  EXPECT_FALSE(building->isFinal());

  // Dropped so that the final result's events start at index 0. The recorder's hold on the first
  // event ends here, so building must not be used again until it is reassigned.
  metrics_->events.clear();
  auto final = record(2, lattice);
  // Both values are exact in binary floating point, so the embedding can be compared with
  // EXPECT_EQ after conversion to float.
  final->acousticEmbedding = {0.5, -1.25};
  accept(final);
  ASSERT_EQ(metrics_->events.size(), 2u);
  building = dynamic_cast<const ResultBuildingMetricsEvent*>(metrics_->events[0].get());
  ASSERT_NE(building, nullptr);
  // One preview was accepted before this result, so its index is 1.
  EXPECT_EQ(building->getPreviewIndex(), 1u);
  EXPECT_EQ(building->getUtteranceIndex(), 4u);
  const auto* endpoint = dynamic_cast<const ResultEndpointMetricsEvent*>(metrics_->events[1].get());
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(endpoint->getResultIndex(), 7u);
  EXPECT_EQ(endpoint->getResultType(), 2);
  ASSERT_EQ(elements_->elements.size(), 2u);
  const auto* span = dynamic_cast<const ResultEndpointMetaDataEvent*>(elements_->elements[0].get());
  ASSERT_NE(span, nullptr);
  // The span is half open: it starts at 249 - 100 + 1 = 150 and ends one past the last frame, at
  // 250.
  EXPECT_EQ(span->startFrame(), 150u);
  EXPECT_EQ(span->endFrame(), 250u);
  EXPECT_EQ(span->utteranceIndex(), 4u);
  EXPECT_EQ(span->resultIndex(), 7u);
  EXPECT_EQ(span->resultType(), 2);
  const auto* embedding = dynamic_cast<const AcousticEmbeddingMetaDataEvent*>(elements_->elements[1].get());
  ASSERT_NE(embedding, nullptr);
  ASSERT_TRUE(embedding->embedding());
  ASSERT_EQ(embedding->embedding()->Dim(), 2);
  EXPECT_EQ((*embedding->embedding())(1), -1.25f);
  EXPECT_EQ(embedding->startFrame(), 150u);

  elements_->elements.clear();
  // Type 1 still reports its frame span. With no embedding in the record, that span is the only
  // element.
  accept(record(1, lattice));
  EXPECT_EQ(elements_->elements.size(), 1u) << "no embedding, no embedding event";
}

TEST_F(Stage1AcceptorTest, UnreadableResultsFailAndPublishNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lattice;
    std::string error;
  };
  std::vector<uint8_t> truncated = bytesOf(firstStageLattice());
  // Cutting five bytes off the end leaves a valid beginning, so the read fails partway and not at
  // the header.
  truncated.resize(truncated.size() - 5);
  const Case cases[] = {
      {"no bytes", {}, "Failed to read lattice from Stage1Result"},
      {"truncated", truncated, "Failed to read lattice from Stage1Result"},
      {"the truncated seed", seed("truncated.bin"), "Failed to read lattice from Stage1Result"},
      {"no symbol table", bytesOf(firstStageLattice(false)), "assertion \"!!latticeSymbolTable\" failed"},
  };
  // Runs every case on the same acceptor, so a failed result must also leave it able to take the
  // next one.
  for (const Case& c : cases) {
    metrics_->events.clear();
    try {
      accept(record(2, c.lattice));
      ADD_FAILURE() << c.name << " accepted";
    } catch (const std::runtime_error& error) {
      // Looks for the expected text inside the message, which may hold more around it.
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.name << ": " << error.what();
    }
    EXPECT_TRUE(sink_->received.empty()) << c.name;
    // A final result that succeeds sends two events, building and endpoint. Here only the first
    // was sent when the exception came.
    EXPECT_EQ(metrics_->events.size(), 1u) << c.name << ": the building event went out before";
  }
}

TEST_F(Stage1AcceptorTest, SeedLatticeReadsWithItsWords) {
  // Calls the reader directly, without the acceptor, so the words are still the ones stored in the
  // file and not yet mapped to the vocabulary.
  const auto lattice = readStage1Lattice(seed("good.bin"));
  ASSERT_TRUE(lattice && lattice->OutputSymbols());
  EXPECT_EQ(lattice->NumStates(), 3);
  EXPECT_EQ(lattice->OutputSymbols()->Find(2), "music");
  EXPECT_TRUE(accept(record(2, seed("good.bin"))));
}

// Type 9 is none of the types used above. The result is kept and published as finished, with a log
// line as the only sign.
TEST_F(Stage1AcceptorTest, UnknownResultTypeIsLoggedAndTakenAsFinal) {
  test_support::ScopedLogSink log;
  const Payload payload = accept(record(9, bytesOf(firstStageLattice())));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->resultType, ASR_FINISHED);
  EXPECT_TRUE(log.sink->has("Unknown result type when unpacking Stage1Result: 9"));
}

}  // namespace
}  // namespace ravix
