#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/primitives/audio_buffer_info.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using Ptr = AudioBufferInfo::ConstPtr;

std::shared_ptr<const ClientBufferInfo> client(int64_t size, int64_t start, int32_t channels = 1,
                                               ArrivalTime arrival = {10, 0}, int64_t backlog = 7) {
  return std::make_shared<ClientBufferInfo>(size, start, backlog, 3, arrival,
                                            std::make_shared<const ClientPropertiesMap>(), channels, 99);
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.substr(0, what.find(" at "));
  }
  return "no error";
}

TEST(ClientBufferInfoTest, DescribesOnePush) {
  const auto info = client(160, 320);
  EXPECT_EQ(info->getSampleRange(), Range(320, 480));
  EXPECT_TRUE(info->isClientBuffer());
  EXPECT_EQ(info->getSamplesAfterEnd(), 0);
  EXPECT_EQ(getBacklogSamples(*info), 7);
  EXPECT_EQ(getIndexOffset(*info), 3);
  EXPECT_EQ(info->getPushTimeNsec(), 99);
  EXPECT_THROW(info->locateSample(0), std::logic_error);
  EXPECT_EQ(errorOf([] { ClientBufferInfo(1, 0, 0, 0, {0, 0}, nullptr, 1, 0); }),
            "assertion \"client_properties_map_\" failed");
}

TEST(IndirectBufferInfoTest, SpansParentsAndLocatesSamples) {
  const std::vector<Ptr> parents{client(10, 0, 1, {1, 0}), client(10, 10, 1, {2, 500000}, 20)};
  IndirectBufferInfo exact(parents, 5, 15);
  EXPECT_EQ(exact.tailLength(), 0);
  EXPECT_EQ(exact.getBacklogSamples(), 20);
  EXPECT_EQ(exact.getSampleRange(), Range(5, 20));
  EXPECT_EQ(exact.getArrivalDurationMsec(), 1500);
  const auto located = exact.locateSample(0);
  EXPECT_EQ(located.first, parents[0]);
  EXPECT_EQ(located.second, 5);
  EXPECT_EQ(exact.locateSample(5).first, parents[1]);
  EXPECT_EQ(exact.locateSample(5).second, 0);
  EXPECT_THROW(exact.locateSample(15), std::runtime_error);

  IndirectBufferInfo tail(parents, 5, 9);
  EXPECT_EQ(tail.tailLength(), 6);
  EXPECT_EQ(tail.getBacklogSamples(), 26);
  EXPECT_EQ(tail.getSamplesAfterEnd(), 6);
  // 6 samples at 2 samples per ms: 3 ms before the last arrival.
  EXPECT_EQ(tail.getArrivalTime(2), ArrivalTime(2, 497000));
  EXPECT_EQ(tail.getArrivalTime(0), ArrivalTime(2, 500000));
}

TEST(IndirectBufferInfoTest, ConstructionChecks) {
  const std::vector<Ptr> two{client(10, 0), client(10, 10)};
  struct Case {
    std::vector<Ptr> parents;
    int64_t offset, count;
    const char* message;
  };
  const Case cases[] = {
      {two, -1, 5, "offsetIntoFirstParent (-1) < 0"},
      {two, 0, 0, "count (0) <= 0"},
      {{}, 0, 5, "parents must not be empty"},
      {two, 10, 5, "offsetIntoFirstParent (10) >= parents_.front()->getSize() (10)"},
      {{client(10, 0), client(10, 10, 2)}, 0, 15, "parent->getChannelCount() (2) != parents_[0]->getChannelCount() (1)"},
      {two, 5, 16, "offsetIntoFirstParent + count (21) > parentsTotal (20)"},
      {two, 2, 8, "not using all parents: offsetIntoFirstParent + count (10) <= parentsTotal - parents_.back()->getSize() (10)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { IndirectBufferInfo(c.parents, c.offset, c.count); }), c.message);
  }
  IndirectBufferInfo backwards({client(10, 50), client(10, 0)}, 5, 10);
  EXPECT_EQ(errorOf([&] { backwards.getSampleRange(); }),
            "Invalid sample range, client passed in backwards indices: 55, 5");
}

AudioPayload::ConstPtr payload(int64_t start, std::vector<std::vector<int16_t>> audio) {
  const auto size = static_cast<int64_t>(audio.front().size());
  return std::make_shared<AudioPayload>(client(size, start, static_cast<int32_t>(audio.size())), std::move(audio));
}

TEST(AudioPayloadTest, SpanCopiesSamplesAcrossPayloads) {
  const std::vector<AudioPayload::ConstPtr> run{payload(0, {{1, 2, 3, 4}, {-1, -2, -3, -4}}),
                                                payload(4, {{5, 6, 7, 8}, {-5, -6, -7, -8}})};
  AudioPayload span(run.begin(), run.end(), 2, 4);
  EXPECT_EQ(span.getChannel(0), (std::vector<int16_t>{3, 4, 5, 6}));
  EXPECT_EQ(span.getChannel(1), (std::vector<int16_t>{-3, -4, -5, -6}));
  EXPECT_EQ(span.getSampleRange(), Range(2, 6));
  EXPECT_FALSE(span.bufferInfo()->isClientBuffer());
  EXPECT_EQ(errorOf([&] { span.getChannel(-1); }), "assertion \"channelIndex >= 0\" failed");
  EXPECT_EQ(errorOf([&] { span.getChannel(2); }),
            "assertion \"channelIndex < static_cast<int>(audio_.size())\" failed");
}

TEST(AudioPayloadTest, SpanChecks) {
  const std::vector<AudioPayload::ConstPtr> run{payload(0, {{1, 2, 3, 4}}), payload(4, {{5, 6}, {7, 8}})};
  EXPECT_EQ(errorOf([&] { AudioPayload(run.begin(), run.begin(), 0, 1); }), "assertion \"first != last\" failed");
  EXPECT_EQ(errorOf([&] { AudioPayload(run.begin(), run.begin() + 1, 5, 1); }),
            "assertion \"offsetIntoFirstParent <= first->size()\" failed");
  EXPECT_EQ(errorOf([&] { AudioPayload(run.begin(), run.begin() + 1, 0, 0); }), "assertion \"count > 0\" failed");
  EXPECT_EQ(errorOf([&] { AudioPayload(run.begin(), run.end(), 0, 5); }),
            "assertion \"first->channelCount() == channelCount\" failed");
  // An offset equal to the size passes the span checks but not the description's.
  EXPECT_EQ(errorOf([&] { AudioPayload(run.begin(), run.begin() + 1, 4, 1); }),
            "offsetIntoFirstParent (4) >= parents_.front()->getSize() (4)");
}

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  mutable std::vector<std::string> lines;
};

TEST(AudioPayloadTest, AnnotationsMustCoverTheSamples) {
  auto sink = boost::make_shared<CapturingLogger>();
  util::registerLogger(sink, "");
  AudioPayload audio(client(4, 0), {{1, 2, 3, 4}});
  audio.setAdaptiveListeningAnnotation({{0, 2}, {3, 3}});
  EXPECT_EQ(audio.adaptiveListeningAnnotation().size(), 2u);
  AudioPayload shortOne(client(4, 0), {{1, 2, 3, 4}});
  shortOne.setAdaptiveListeningAnnotation({{0, 2}});
  EXPECT_TRUE(shortOne.adaptiveListeningAnnotation().empty());
  shortOne.setAdaptiveListeningAnnotation({{3, 2}, {0, 3}});
  EXPECT_TRUE(shortOne.adaptiveListeningAnnotation().empty());
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0],
            "The adaptive listening annotation doesn't match the audio samples, sample size is 4, while annotation "
            "sample count is 3. Ignoring adaptive listening annotation for this audio trunk.");
  EXPECT_EQ(sink->lines[1],
            "The adaptive listening annotation is invalid, start sample index is 3, end sample index is  2. Ignoring "
            "adaptive listening annotation for this audio trunk.");
  util::registerLogger(nullptr, "");
}

TEST(RangeTest, RejectsBackwardsRanges) {
  EXPECT_EQ(Range(5, 5).size(), 0);
  EXPECT_EQ(errorOf([] { Range(6, 5); }), "Cannot construct a Range with invalid range start: 6 end: 5");
}

}  // namespace
}  // namespace ravix
