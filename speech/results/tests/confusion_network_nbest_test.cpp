// N-best hypotheses of confusion networks beside a python best-first
// search, with their events and list events; per-bin token lists.
#include "ravix/results/confusion_network_nbest.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <sstream>

#include "port/testing/script_output.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Bins = std::vector<std::vector<ResultToken>>;
using Payload = LargeVocabResultPayloadPtr;

// Stores the shared pointers in the order of posting. What all() returns are plain pointers into
// these elements, so they stay valid only until elements is cleared, which run() does before each
// processor call.
class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override { elements.push_back(element); }
  // Picks out the elements of one event type by dynamic_cast and keeps their posting order, so
  // events[h] can be matched with hypothesis h.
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

// Counts publications: one entry per payload the processor hands on. run() reads the count
// straight after receive(), so it expects the payload to be delivered within that call.
class Collector : public ProcessorObserver<Payload> {
 public:
  std::vector<Payload> received;

 protected:
  void process(Payload payload) override { received.push_back(payload); }
};

// Bin b's alternative i: word 10b + i + 1, frames [5b + i, 5b + 4].
ResultToken tokenOf(size_t bin, size_t alternative, float negLogPosterior, uint64_t arcId) {
  // Example: bin 1, alternative 2 is word 13 with frames 7 to 9. Start frames differ within a bin
  // and the end frame is shared, so a hypothesis's first frame depends on which alternative it
  // took. Alternative 4 starts and ends on the same frame.
  ResultToken token;
  token.tokenId = static_cast<int32_t>(10 * bin + alternative + 1);
  token.negLogPosterior = negLogPosterior;
  token.posterior = std::exp(-negLogPosterior);
  token.startFrame = static_cast<float>(5 * bin + alternative);
  token.endFrame = static_cast<float>(5 * bin + 4);
  token.arcId = arcId;
  return token;
}

// Arc ids run on from 100 across the bins, so each token has an id of its own: sizes 2 and 1 give
// 100, 101 and then 102. Comparing arc ids therefore shows exactly which alternative was chosen.
Bins binsOf(const std::vector<std::vector<float>>& costs) {
  Bins bins;
  uint64_t arc = 100;
  for (size_t b = 0; b < costs.size(); ++b) {
    bins.emplace_back();
    for (size_t i = 0; i < costs[b].size(); ++i) bins.back().push_back(tokenOf(b, i, costs[b][i], arc++));
  }
  return bins;
}

// One network with its expected answer: choices[h][b] is the position, within bin b, of the
// alternative that hypothesis h takes.
struct ReferenceCase {
  int32_t count = 0;
  std::vector<std::vector<float>> costs;
  std::vector<std::vector<uint32_t>> choices;
};

// Reads a line-based format: "case" opens a new entry, and the "bin" and "choice" lines after it
// are added to the latest entry. A "case" line has to come first, since back() needs an entry to
// exist. A file that cannot be opened gives an empty list, which the caller's check on the number
// of cases catches.
std::vector<ReferenceCase> referenceCases() {
  const std::string dir = port::testing::scriptOutput("/usr/bin/python3", std::string(RESULTS_TEST_DIR) + "/nbest_ref.py",
                                                      {}, RESULTS_REF_CACHE);
  std::ifstream in(dir + "/cases.txt");
  std::vector<ReferenceCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "case") {
      cases.emplace_back();
      size_t bins = 0;
      fields >> cases.back().count >> bins;
    } else if (kind == "bin") {
      size_t size = 0;
      fields >> size;
      // Sized before reading, so that the loop below takes exactly as many costs as the line
      // announces.
      cases.back().costs.emplace_back(size);
      for (float& c : cases.back().costs.back()) fields >> c;
    } else if (kind == "choice") {
      cases.back().choices.emplace_back();
      // Reads until the line runs out. A "choice" line without numbers still leaves an empty
      // entry, which is the one hypothesis of a network without bins.
      for (uint32_t i; fields >> i;) cases.back().choices.back().push_back(i);
    }
  }
  return cases;
}

// GoogleTest makes a new fixture for each test, so recorder, collector and context start fresh.
// The recorder is attached in SetUp, before a test builds its processor from the context.
class ConfusionNetworkNbestTest : public ::testing::Test {
 protected:
  void SetUp() override { context->setMetaStreamSink(recorder); }
  Payload payloadOf(Bins bins, AsrResultType type = ASR_FINISHED) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->confusionNetwork = boost::make_shared<Bins>(std::move(bins));
    payload->resultType = type;
    payload->utteranceIndex = (1ULL << 32) + 3;  // events keep the low 32 bits
    payload->resultIndex = 5;
    // What the first list event shows of a finished result: one word.
    payload->lattice = boost::make_shared<kaldi::CompactLattice>();
    payload->lattice->AddState();
    payload->lattice->AddState();
    payload->lattice->SetStart(0);
    payload->lattice->AddArc(0, kaldi::CompactLatticeArc(7, 7, kaldi::CompactLatticeWeight::One(), 1));
    payload->lattice->SetFinal(1, kaldi::CompactLatticeWeight::One());
    return payload;
  }
  // Hands back the payload it was given: the processor writes its lists into that shared object,
  // so tests read the results from there. Both recorders are cleared first, which lets a test loop
  // over many cases without seeing events of the previous one.
  Payload run(Processor<Payload, Payload>& processor, Payload payload) {
    collector->received.clear();
    recorder->elements.clear();
    // Each caller brings a new processor, so the collector is added to it once and one publication
    // is expected.
    processor.addObserver(collector);
    processor.receive(payload);
    EXPECT_EQ(collector->received.size(), 1u);
    return payload;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  boost::shared_ptr<Collector> collector = boost::make_shared<Collector>();
  std::shared_ptr<ID2TokenMap> tokens = std::make_shared<ID2TokenMap>();
};

TEST_F(ConfusionNetworkNbestTest, HypothesesFollowTheBestFirstReference) {
  const auto cases = referenceCases();
  // Without this check an empty or cut-off reference would let the loop pass with little or
  // nothing compared.
  ASSERT_EQ(cases.size(), 40u);
  for (size_t k = 0; k < cases.size(); ++k) {
    const ReferenceCase& c = cases[k];
    SCOPED_TRACE("case " + std::to_string(k));
    const Bins bins = binsOf(c.costs);
    ConfusionNetwork2NBestWordIDVectorsProcessor processor(c.count, context, tokens);
    const Payload payload = run(processor, payloadOf(bins));
    ASSERT_TRUE(payload->nbest);
    const auto& nbest = *payload->nbest;
    ASSERT_EQ(nbest.size(), c.choices.size());
    const auto events = recorder->all<NbestHypothesisGenerationEvent>();
    ASSERT_EQ(events.size(), nbest.size());
    for (size_t h = 0; h < nbest.size(); ++h) {
      double cost = 0;
      std::vector<uint64_t> arcIds;
      // Start values for a minimum and a maximum. With no bins they stay as they are and describe
      // no frames, hence the check on bins.empty() further down.
      uint64_t first = ~0ULL, last = 0;
      ASSERT_EQ(nbest[h].tokens.size(), bins.size());
      for (size_t b = 0; b < bins.size(); ++b) {
        const ResultToken& expected = bins[b][c.choices[h][b]];
        EXPECT_EQ(nbest[h].tokens[b].tokenId, expected.tokenId) << "hypothesis " << h << " bin " << b;
        // Adding negative logs multiplies posteriors: costs 0.1 and 0.2 give exp(-0.3), about
        // 0.741, for the whole hypothesis. The sum is kept as a double because the event's
        // posterior is compared at double precision below.
        cost += expected.negLogPosterior;
        arcIds.push_back(expected.arcId);
        // The hypothesis spans from its earliest token start to its latest token end. The frames
        // are whole numbers, so turning them into integers loses nothing.
        first = std::min<uint64_t>(first, expected.startFrame);
        last = std::max<uint64_t>(last, expected.endFrame);
      }
      EXPECT_EQ(nbest[h].index, h);
      EXPECT_FLOAT_EQ(nbest[h].posterior, std::exp(-cost));
      EXPECT_EQ(events[h]->nbestIndex(), static_cast<int32_t>(h));
      EXPECT_EQ(events[h]->arcIds(), arcIds);
      EXPECT_DOUBLE_EQ(events[h]->hypothesisPosterior(), std::exp(-cost));
      EXPECT_EQ(events[h]->utteranceIndex(), 3u);
      EXPECT_EQ(events[h]->resultIndex(), 5u);
      if (!bins.empty()) {
        EXPECT_EQ(events[h]->startFrame(), first);
        EXPECT_EQ(events[h]->endFrame(), last);
      }
    }
    const auto lists = recorder->all<NbestListEvent>();
    // A finished result posts two lists and their order matters: first the one taken from the
    // payload's lattice, then the one made from the network.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]->name(), "ConfusionNetwork2NBestWordIDVectors_FinalLattice");
    EXPECT_EQ(lists[0]->hypotheses().size(), 1u) << "the lattice's one path";
    EXPECT_EQ(lists[1]->name(), "ConfusionNetwork2NBestWordIDVectors");
    EXPECT_EQ(lists[1]->hypotheses().size(), nbest.size());
  }
}

TEST_F(ConfusionNetworkNbestTest, EdgeCases) {
  // About 0.693. Each pair from two such bins costs 1.386, so all four hypotheses tie at posterior
  // 0.25 and only the tie rule decides their order.
  const float half = -std::log(0.5f);
  struct Case {
    const char* what;
    std::vector<std::vector<float>> costs;
    int32_t count;
    std::vector<std::vector<int32_t>> words;
  };
  // Bin 0 holds words 1 and 2, bin 1 words 11 and 12. An expected {{}} is one hypothesis without
  // tokens, while {} is no hypothesis at all. A count of 9 exceeds the combinations available, so
  // the list just ends early.
  const Case cases[] = {
      {"no bins: one empty hypothesis", {}, 5, {{}}},
      {"count 0: none", {{0.1f, 2.0f}}, 0, {}},
      {"count 1: the best only", {{0.1f, 2.0f}, {0.2f, 3.0f}}, 1, {{1, 11}}},
      {"single alternatives: one", {{0.0f}, {0.0f}}, 9, {{1, 11}}},
      {"equal costs: lexicographic", {{half, half}, {half, half}}, 9, {{1, 11}, {1, 12}, {2, 11}, {2, 12}}},
  };
  for (const Case& c : cases) {
    ConfusionNetwork2NBestWordIDVectorsProcessor processor(c.count, context, tokens);
    const Payload payload = run(processor, payloadOf(binsOf(c.costs)));
    std::vector<std::vector<int32_t>> words;
    for (const Hypothesis& h : *payload->nbest) {
      words.emplace_back();
      for (const ResultToken& t : h.tokens) words.back().push_back(t.tokenId);
    }
    EXPECT_EQ(words, c.words) << c.what;
    // With no bins the cost sum is 0, and exp(0) is 1.
    if (c.costs.empty()) EXPECT_EQ(payload->nbest->at(0).posterior, 1.0f);
  }
}

TEST_F(ConfusionNetworkNbestTest, PreviewsPostNoListEvents) {
  ConfusionNetwork2NBestWordIDVectorsProcessor processor(3, context, tokens);
  run(processor, payloadOf(binsOf({{0.1f, 2.0f}}), ASR_PREVIEW));
  EXPECT_TRUE(recorder->all<NbestListEvent>().empty());
  // The single bin has two alternatives, so a count of 3 still gives two hypotheses. Their own
  // events are posted for a preview as well; only the list events are held back.
  EXPECT_EQ(recorder->all<NbestHypothesisGenerationEvent>().size(), 2u);
}

TEST_F(ConfusionNetworkNbestTest, TokenListsKeepTheBestOfEachBin) {
  // Five alternatives out of order, two of equal posterior.
  Bins bins = binsOf({{0.9f, 0.2f, 3.0f, 0.2f, 1.5f}, {0.4f}});
  ConfusionNetwork2NBestTokenListProcessor processor(3, context, tokens);
  const Payload payload = run(processor, payloadOf(bins));
  ASSERT_TRUE(payload->nbestTokenLists);
  std::vector<std::vector<int32_t>> words;
  for (const auto& list : *payload->nbestTokenLists) {
    words.emplace_back();
    for (const ResultToken& t : list) words.back().push_back(t.tokenId);
  }
  // Words 1 to 5 cost 0.9, 0.2, 3.0, 0.2 and 1.5. Words 2 and 4 tie at 0.2 and the smaller id goes
  // first, then word 1 follows; the other two fall outside the limit of 3. The second bin has
  // fewer tokens than the limit and is kept whole.
  EXPECT_EQ(words, (std::vector<std::vector<int32_t>>{{2, 4, 1}, {11}}));
  // Word 1 still leads bin 0 although word 2 is better, so the ordering must happen on a copy of
  // the bin.
  EXPECT_EQ((*payload->confusionNetwork)[0][0].tokenId, 1) << "the network stays as it was";
  EXPECT_TRUE(recorder->elements.empty());
}

// Calls receive() directly, since run() expects one publication and here none may happen: the
// exception has to come before the payload is passed on.
TEST_F(ConfusionNetworkNbestTest, TokenListsNeedAConfusionNetwork) {
  ConfusionNetwork2NBestTokenListProcessor processor(3, context, tokens);
  processor.addObserver(collector);
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  try {
    processor.receive(payload);
    ADD_FAILURE() << "published";
  } catch (const std::runtime_error& e) {
    // Compares only the part that names the failed condition, so text around it may differ.
    EXPECT_NE(std::string(e.what()).find("assertion \"payload->confusionNetwork\" failed"), std::string::npos);
  }
  EXPECT_TRUE(collector->received.empty());
}

}  // namespace
}  // namespace ravix
