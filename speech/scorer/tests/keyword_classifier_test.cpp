// Keyword classification: the score events every classifier publishes,
// and the external classifier with a real python program on pipes (its
// answer, a reply that is no number, a cut reply, a program that ended).
#include "ravix/scorer/keyword_classifier.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/make_shared.hpp>

#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

class Segment : public KeywordSegmentFeatures {
 public:
  Json::Ptr toJson() const override {
    Json::Ptr object = Json::newObject();
    object->addInt("start", 3);
    object->addInt("end", 9);
    return object;
  }
};

class Mapper : public KeywordFeatureMapper {
 public:
  boost::shared_ptr<KeywordFeatureVector> map(const boost::shared_ptr<KeywordSegmentFeatures>& features) override {
    return boost::make_shared<KeywordFeatureVector>(features, boost::make_shared<std::vector<float>>(
                                                                  std::vector<float>{3.0f, 9.0f}));
  }
  void reset() override { ++resets; }
  int resets = 0;
};

class Halver : public KeywordFeatureNormalizer {
 public:
  boost::shared_ptr<KeywordFeatureVector> normalize(const boost::shared_ptr<KeywordFeatureVector>& v) override {
    auto values = boost::make_shared<std::vector<float>>(*v->values());
    for (float& x : *values) x /= 2;
    return boost::make_shared<KeywordFeatureVector>(v->segmentFeatures(), values);
  }
};

class Events : public ProcessorObserver<ClassificationEventPtr> {
 public:
  std::vector<ClassificationEventPtr> received;

 protected:
  void process(ClassificationEventPtr event) override { received.push_back(event); }
};

boost::shared_ptr<PipeIOStreams> Program(const std::string& mode) {
  auto process = execAndOpenPipe(std::string(SCORER_TEST_PYTHON) + " " + SCORER_TEST_DIR + "/kws_classifier.py " + mode);
  // The classifier itself must keep a closed pipe from killing the
  // process, not the process-wide setting of whoever started the program.
  signal(SIGPIPE, SIG_DFL);
  return process;
}

const auto kSegment = boost::make_shared<Segment>();

TEST(ExternalKeywordClassifier, AnswersEachRequestWithAndWithoutAMapper) {
  ExternalKeywordClassifier plain(Program("plain"), nullptr, boost::make_shared<Halver>());
  auto mapper = boost::make_shared<Mapper>();
  ExternalKeywordClassifier mapped(Program("mapper"), mapper, boost::make_shared<Halver>());
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(plain.classify(kSegment), 0.75f);
    EXPECT_EQ(mapped.classify(kSegment), 0.75f);
  }
  mapped.reset();
  EXPECT_EQ(mapper->resets, 1);
  plain.reset();  // nothing to reset
}

TEST(ExternalKeywordClassifier, RepliesThatAreNoNumberFailTheConversion) {
  struct Case {
    const char* mode;
    std::string output;
  };
  for (const Case& c : {Case{"letters", "abc"}, Case{"long", std::string(1023, '1')}}) {
    ExternalKeywordClassifier classifier(Program(c.mode), nullptr, nullptr);
    const std::string error = ThrownText<std::runtime_error>([&] { classifier.classify(kSegment); });
    EXPECT_TRUE(Contains(error, "Exception converting external KWS classifier output to float. \nInternal exception: "))
        << error.substr(0, 200);
    EXPECT_TRUE(Contains(error, "\nOutput:\n" + c.output + "\n")) << c.mode;
  }
}

TEST(ExternalKeywordClassifier, AProgramThatEndedGivesThePipeErrorsNotSigpipe) {
  auto program = Program("exit");
  ExternalKeywordClassifier classifier(program, nullptr, nullptr);
  // The first request may still fit the pipe before the program is gone
  // (its end is then seen on reading); once its output has ended, its
  // input has no reader and writing fails.
  const std::string first = ThrownText<std::runtime_error>([&] { classifier.classify(kSegment); });
  EXPECT_TRUE(Contains(first, "Exception piping data to external KWS classifier. \nInternal exception: Error "));
  const std::string second = ThrownText<std::runtime_error>([&] { classifier.classify(kSegment); });
  EXPECT_TRUE(Contains(second, "Error writing to pipe; iostream reports an error after attempting to write") ||
              Contains(second, "Error reading from pipe; iostream reports an error after attempting to read"))
      << second;
  // Closing the pipes writes what is still buffered to the ended program:
  // that is the pipes' owner's business, under the setting it made.
  signal(SIGPIPE, SIG_IGN);
  ExternalKeywordClassifier none(nullptr, nullptr, nullptr);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { none.classify(kSegment); }),
            "External classifier has not been initialized");
}

TEST(KeywordClassifier, PublishesEveryScoreWithWeightOne) {
  ExternalKeywordClassifier classifier(nullptr, nullptr, nullptr);
  auto events = boost::make_shared<Events>();
  classifier.addObserver(events);
  classifier.publishScore(kSegment, 42, 0.0f);
  classifier.publishScore(kSegment, 43, 0.5f);
  ASSERT_EQ(events->received.size(), 2u);
  EXPECT_EQ(events->received[0]->score, 0.0f);
  EXPECT_EQ(events->received[0]->weight, 1.0f);
  EXPECT_EQ(events->received[0]->position, 42u);
  EXPECT_EQ(*events->received[1]->featureVector->values(), std::vector<float>{0.5f});
  EXPECT_EQ(events->received[1]->featureVector->segmentFeatures(), kSegment);
}

}  // namespace
}  // namespace ravix
