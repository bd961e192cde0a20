// The stage-1 sender: the record the client gets for each result (metrics,
// total audio length, lattice bytes OpenFST reads back, the acoustic
// embedding or zeros) and which results go on down the chain.
#include <gtest/gtest.h>

#include <fst/vector-fst.h>

#include <sstream>

#include "ravix/testing/recording_logger.h"
#include "ravix/utterance_detection/stage1_result_sender.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"
#include "uttdet_test_support.h"

namespace ravix {
namespace {

// These tests push hand-built results through the stage-1 sender and look at both of its outputs:
// the record handed to the client and the payload passed on to its observers. The fixture joins
// the sender to a recording client, a metadata source that supplies the acoustic embedding, and a
// sink that keeps what goes down the chain. Tests change a common baseline result, send it once
// through receive, and then read the recorders.
class Stage1Recorder : public uttdet_test::Recorder {
 public:
  void stage1Result(const Stage1Result& result) override { records.push_back(result); }
  std::vector<Stage1Result> records;
};

class Source : public UtteranceMetadataSource {
 public:
  std::vector<boost::shared_ptr<const MetaDataElement>> getMetadataElements(uint64_t utterance) const override {
    asked.push_back(utterance);
    return elements;
  }
  std::vector<boost::shared_ptr<const MetaDataElement>> elements;
  // Mutable because the const lookup logs its calls here, so a test can check which utterances
  // were asked for and how often.
  mutable std::vector<uint64_t> asked;
};

class ResultSink : public ProcessorObserver<LargeVocabResultPayloadPtr> {
 public:
  std::vector<LargeVocabResultPayloadPtr> results;

 protected:
  void process(LargeVocabResultPayloadPtr payload) override { results.push_back(payload); }
};

struct Fixture {
  explicit Fixture(int32_t sendPartials) {
    // The client and source are built by their member initialisers before this body runs. The last
    // argument, 3, is the embedding length: it decides how many zeros are sent when no embedding
    // is found.
    sender = boost::make_shared<Stage1ResultSender>(uttdet_test::Context(client), source, sendPartials, 3);
    sender->addObserver(sink);
  }
  boost::shared_ptr<Stage1Recorder> client = boost::make_shared<Stage1Recorder>();
  boost::shared_ptr<Source> source = boost::make_shared<Source>();
  boost::shared_ptr<ResultSink> sink = boost::make_shared<ResultSink>();
  boost::shared_ptr<Stage1ResultSender> sender;
};

// Takes a plain integer so that a test can also pass a value outside the known result types.
LargeVocabResultPayloadPtr Result(int32_t type) {
  auto result = boost::make_shared<LargeVocabResultPayload>();
  result->resultType = static_cast<AsrResultType>(type);
  result->utteranceIndex = 4;
  result->utteranceIds[0] = 4;
  result->utteranceIds[1] = 9;
  result->numAudioFramesCurrentUtterance = 120;
  result->lastFrameIndex = 319;
  result->stage1Count = 5;
  result->originalAudio = std::make_shared<AudioPayload>(std::vector<int16_t>(3200), 1, 16000);
  return result;
}

TEST(Stage1ResultSender, WhichResultsGoDownTheChain) {
  struct Case {
    int32_t type, sendPartials;
    bool published;
  };
  // Type 0 stays with the client even when partials are on, type 1 goes on only when they are on,
  // and type 2 goes on even when they are off.
  const std::vector<Case> cases{{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}, {2, 0, true}};
  for (const auto& c : cases) {
    // A new fixture for each case, so the counts below start from zero.
    Fixture f(c.sendPartials);
    test_support::ScopedLogSink log;
    f.sender->receive(Result(c.type));
    ASSERT_EQ(f.client->records.size(), 1u);
    EXPECT_EQ(f.client->records[0].resultType, c.type);
    EXPECT_EQ(f.sink->results.size(), c.published ? 1u : 0u) << c.type << " " << c.sendPartials;
    // A preview without metrics logs no missing metric.
    EXPECT_EQ(log.sink->has("not found while attempting to send the stage1 result"), c.type != 0);
  }
  Fixture f(1);
  test_support::ScopedLogSink log;
  f.sender->receive(Result(7));
  EXPECT_TRUE(log.sink->has("Unknown result type"));
  // An unknown type reaches the client as 2, yet it is not passed on as a real 2 would be.
  EXPECT_EQ(f.client->records.at(0).resultType, 2);
  EXPECT_TRUE(f.sink->results.empty());
}

TEST(Stage1ResultSender, TheRecord) {
  Fixture f(0);
  auto result = Result(2);
  const auto& names = stage1MetricNames();
  ASSERT_EQ(names.size(), 11u);
  // Each value is 100 plus its index, so a metric sent under the wrong index would show.
  for (size_t i = 0; i < names.size(); ++i) result->utteranceMetrics[names[i]] = int64_t(100 + i);
  result->utteranceMetrics["stage1_ravix_latency_msec"] = -5;                       // index 4
  // The record's metrics are 32-bit, so 4294967303 arrives as 7.
  result->utteranceMetrics["stage1_absolute_delivery_latency_msec"] = (int64_t(1) << 32) + 7;  // index 5: low 32 bits
  result->extraRecord = std::make_pair(std::string("tag"), int64_t(12));
  kaldi::CompactLattice lattice;
  const auto start = lattice.AddState();
  const auto end = lattice.AddState();
  lattice.SetStart(start);
  lattice.AddArc(start, kaldi::CompactLatticeArc(17, 17, kaldi::CompactLatticeWeight(kaldi::LatticeWeight(1.5f, 2.5f), {3, 3}), end));
  lattice.SetFinal(end, kaldi::CompactLatticeWeight::One());
  result->lattice = boost::make_shared<kaldi::CompactLattice>(lattice);
  // A Kaldi vector starts zero-filled, so the element left unset is the 0.0 expected in the
  // middle.
  auto embedding = boost::make_shared<kaldi::Vector<float>>(3);
  (*embedding)(0) = 0.5f;
  (*embedding)(2) = -1.0f;
  f.source->elements.push_back(boost::make_shared<AcousticEmbeddingMetaDataEvent>(4, 0, 0, 120, embedding));

  f.sender->receive(result);
  ASSERT_EQ(f.client->records.size(), 1u);
  const auto& r = f.client->records[0];
  EXPECT_EQ(r.recognitionId, "uttdet");
  EXPECT_EQ(r.utteranceIds[0], 4u);
  EXPECT_EQ(r.utteranceIds[1], 9u);
  EXPECT_EQ(r.frameCount, 120u);
  EXPECT_EQ(r.lastFrameIndex, 319u);
  EXPECT_EQ(r.count, 5);
  // Indexes 2 and 6 to 9 have values in the result but are not sent; the rest come in index order.
  const std::vector<std::pair<int32_t, int32_t>> metrics{{0, 100}, {1, 101}, {3, 103}, {4, -5}, {5, 7}, {10, 110}};
  EXPECT_EQ(r.metrics, metrics);
  ASSERT_TRUE(r.extraRecord);
  EXPECT_EQ(r.extraRecord->first, "tag");
  EXPECT_EQ(r.acousticEmbedding, (std::vector<double>{0.5, 0.0, -1.0}));
  EXPECT_EQ(f.source->asked, std::vector<uint64_t>{4});
  // The sender writes the length into the result itself, taken from the 3200 samples of audio, so
  // later stages can read it too.
  EXPECT_EQ(result->utteranceMetrics.at("total_audio_length_in_samples"), 3200);

  // The bytes are an OpenFST binary file of the same lattice.
  std::istringstream in(std::string(r.lattice.begin(), r.lattice.end()));
  // Read returns an owned pointer, or null when the bytes do not parse, hence the unique_ptr and
  // the assertion before use.
  std::unique_ptr<kaldi::CompactLattice> back(kaldi::CompactLattice::Read(in, fst::FstReadOptions("stage1")));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->NumStates(), 2);
  fst::ArcIterator<kaldi::CompactLattice> arc(*back, back->Start());
  EXPECT_EQ(arc.Value().ilabel, 17);
  EXPECT_EQ(arc.Value().weight.String(), (std::vector<int32_t>{3, 3}));
  // Value2 is the second cost of the arc's weight; 2.5 is exact in binary, so plain equality
  // holds.
  EXPECT_EQ(arc.Value().weight.Weight().Value2(), 2.5f);
}

TEST(Stage1ResultSender, KeptAudioLengthAndMissingEmbedding) {
  Fixture f(0);
  auto result = Result(2);
  // A length already present wins: 42 stays although the audio holds 3200 samples.
  result->utteranceMetrics["total_audio_length_in_samples"] = 42;
  test_support::ScopedLogSink log;
  f.sender->receive(result);
  EXPECT_EQ(result->utteranceMetrics.at("total_audio_length_in_samples"), 42);
  // The source has no elements here, so the record carries zeros of the configured length and the
  // gap is logged.
  EXPECT_EQ(f.client->records.at(0).acousticEmbedding, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_TRUE(log.sink->has("Acoustic embedding feature extractor never received a metadata event."));
  EXPECT_TRUE(log.sink->has("Making stage1 result callback with lattice size "));
}

}  // namespace
}  // namespace ravix
