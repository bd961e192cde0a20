// Filtering the n-best list at the confidence threshold (equal kept,
// previews untouched, the old list left to its holders) and sorting it by
// decreasing confidence, each reporting the list it leaves.
#include "ravix/results/nbest_filter_processors.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <vector>

#include "ravix/results/nbest_list_event.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Payload = LargeVocabResultPayloadPtr;

class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override {
    if (auto* list = dynamic_cast<const NbestListEvent*>(element.get())) lists.push_back(list);
    owned.push_back(element);
  }
  std::vector<const NbestListEvent*> lists;
  std::vector<boost::shared_ptr<const MetaDataElement>> owned;
};

class Collector : public ProcessorObserver<Payload> {
 public:
  std::vector<Payload> received;

 protected:
  void process(Payload payload) override { received.push_back(payload); }
};

// One hypothesis per confidence; hypothesis i says word i + 1.
Payload PayloadOf(AsrResultType type, const std::vector<float>& confidences) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->resultType = type;
  payload->nbest = boost::make_shared<std::vector<Hypothesis>>();
  for (size_t i = 0; i < confidences.size(); ++i) {
    ResultToken token;
    token.tokenId = static_cast<int32_t>(i + 1);
    payload->nbest->emplace_back(std::vector<ResultToken>{token}, 0.5f);
    payload->nbest->back().confidence = confidences[i];
  }
  return payload;
}

std::vector<int64_t> Words(const Payload& payload) {
  std::vector<int64_t> words;
  for (const Hypothesis& h : *payload->nbest) words.push_back(h.tokens.front().tokenId);
  return words;
}

class NbestFilterProcessorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->setMetaStreamSink(recorder);
    auto words = std::make_shared<fst::SymbolTable>("words");
    words->AddSymbol("<eps>", 0);
    for (const char* word : {"one", "two", "three", "four", "five"}) words->AddSymbol(word);
    tokens = std::make_shared<ID2TokenMap>(words);
  }
  template <typename P>
  Payload run(P& processor, Payload payload) {
    processor.addObserver(collector);
    processor.receive(payload);
    EXPECT_EQ(collector->received.size(), 1u);
    EXPECT_EQ(collector->received.back(), payload);
    collector->received.clear();
    return payload;
  }
  Payload filter(float threshold, Payload payload) {
    NbestFilterProcessor processor(context, makeNbestFilter(threshold), tokens);
    return run(processor, payload);
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  boost::shared_ptr<Collector> collector = boost::make_shared<Collector>();
  std::shared_ptr<ID2TokenMap> tokens;
};

TEST_F(NbestFilterProcessorsTest, FilterKeepsConfidencesAtOrAboveTheThresholdInOrder) {
  const struct {
    float threshold;
    std::vector<int64_t> kept;
  } cases[] = {
      {0.0f, {1, 2, 3, 4, 5}},
      {0.4f, {1, 3, 5}},
      {0.9f, {}},
  };
  for (const auto& c : cases) {
    Payload payload = PayloadOf(ASR_FINISHED, {0.4f, 0.0f, 0.8f, 0.39999f, 0.5f});
    const auto before = payload->nbest;
    filter(c.threshold, payload);
    EXPECT_EQ(Words(payload), c.kept) << c.threshold;
    EXPECT_EQ(before->size(), 5u) << "the earlier list is left to its holders";
  }
  ASSERT_EQ(recorder->lists.size(), 3u);
  EXPECT_EQ(recorder->lists[1]->name(), "NbestFilter");
  EXPECT_EQ(recorder->lists[1]->hypotheses().size(), 3u);
  EXPECT_TRUE(recorder->lists[2]->hypotheses().empty());
}

TEST_F(NbestFilterProcessorsTest, FilterPassesPreviewsUntouchedAndSilently) {
  Payload payload = PayloadOf(ASR_PREVIEW, {0.1f, 0.9f});
  const auto before = payload->nbest;
  filter(0.5f, payload);
  EXPECT_EQ(payload->nbest, before);
  EXPECT_EQ(Words(payload), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(recorder->lists.empty());
}

TEST_F(NbestFilterProcessorsTest, FilterNeedsAThresholdInItsRangeAndAFilter) {
  for (float bad : {-0.1f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(test_support::ThrownText<std::domain_error>([&] { makeNbestFilter(bad); }),
              "Nbest filter confidence threshold must be in the range [0,1)")
        << bad;
  }
  EXPECT_TRUE(test_support::StartsWith(
      test_support::ThrownText<std::runtime_error>([&] { NbestFilterProcessor p(context, nullptr, tokens); }),
      "assertion \"mFilter\" failed at "));
}

TEST_F(NbestFilterProcessorsTest, SorterOrdersByDecreasingConfidenceAndReports) {
  NbestSortingProcessor sorter(context, tokens);
  Payload payload = PayloadOf(ASR_FINISHED, {0.2f, 0.9f, std::nanf(""), 0.0f, 0.6f});
  const auto list = payload->nbest;
  run(sorter, payload);
  EXPECT_EQ(payload->nbest, list) << "sorted in place";
  EXPECT_EQ(Words(payload), (std::vector<int64_t>{2, 5, 1, 4, 3})) << "a confidence that is not a number sorts last";
  ASSERT_EQ(recorder->lists.size(), 1u);
  EXPECT_EQ(recorder->lists[0]->name(), "NbestSorter");
  EXPECT_EQ(recorder->lists[0]->hypotheses().size(), 5u);

  Payload empty = PayloadOf(ASR_FINISHED, {});
  NbestSortingProcessor second(context, tokens);
  run(second, empty);
  EXPECT_TRUE(empty->nbest->empty());
  EXPECT_EQ(recorder->lists.size(), 2u) << "an empty list is still reported";
}

TEST_F(NbestFilterProcessorsTest, PayloadsWithoutAListPassAsTheyAre) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->resultType = ASR_FINISHED;
  filter(0.5f, payload);
  NbestSortingProcessor sorter(context, tokens);
  run(sorter, payload);
  EXPECT_FALSE(payload->nbest);
  EXPECT_TRUE(recorder->lists.empty());
}

}  // namespace
}  // namespace ravix
