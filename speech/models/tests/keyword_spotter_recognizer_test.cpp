/*
 * Checks that the keyword spotter wrapper passes audio and waits to an inner recognizer while
 * active, and refuses both after stop. The fake records what reaches it and can be told to fail on
 * stop, which lets the tests look at the wrapper's behaviour from the inside.
 */
#include "ravix/models/keyword_spotter_recognizer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace ravix {
namespace {

struct FakeRecognizer : AudioRecognizer {
  void pushAudioSamples(const int16_t* samples, size_t count, uint64_t timestamp) override {
    pushed.emplace_back(samples, samples + count);
    lastTimestamp = timestamp;
  }
  int backlogWait(int timeoutMsec) override {
    if (timeoutMsec < -1) throw std::logic_error("invalid timeout : timeoutMsec=" + std::to_string(timeoutMsec));
    return 0;
  }
  void stop() override {
    ++stops;
    if (failStop) throw std::runtime_error("stop failed");
  }
  std::vector<std::vector<int16_t>> pushed;
  uint64_t lastTimestamp = 0;
  int stops = 0;
  bool failStop = false;
};

AudioEvent event(std::vector<int16_t> samples, uint64_t timestamp) {
  return AudioEvent{boost::make_shared<const std::vector<int16_t>>(std::move(samples)), timestamp};
}

TEST(QvxKeywordSpotterRecognizerTest, ForwardsOnlyWhileActive) {
  auto fake = boost::make_shared<FakeRecognizer>();
  QvxKeywordSpotterRecognizer kws("kws", fake);
  kws.pushAudioEvent(event({1, 2, 3}, 42));
  // An event with no samples, or with a null sample pointer as in the next line, is dropped
  // without an error, so the fake still holds one push with timestamp 42.
  kws.pushAudioEvent(event({}, 43));
  kws.pushAudioEvent(AudioEvent{});
  ASSERT_EQ(fake->pushed.size(), 1u);
  EXPECT_EQ(fake->pushed[0], (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(fake->lastTimestamp, 42u);
  EXPECT_EQ(kws.backlogWait(-1), 0);
  EXPECT_THROW(kws.backlogWait(-2), std::logic_error);
  ASSERT_TRUE(kws.getAttributes());
  // Both results stay alive during the comparison, so unequal pointers mean that the calls return
  // separate objects.
  EXPECT_NE(kws.getAttributes(), kws.getAttributes());

  kws.stop();
  // A repeated stop is harmless and is not passed on to the inner recognizer.
  kws.stop();
  EXPECT_EQ(fake->stops, 1);
  try {
    kws.pushAudioEvent(event({1}, 1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Recognizer is not active. Cannot push an audio event");
  }
  try {
    kws.backlogWait(10);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Recognizer is not active");
  }
}

TEST(QvxKeywordSpotterRecognizerTest, DestructionStopsAndSwallowsFailures) {
  auto fake = boost::make_shared<FakeRecognizer>();
  // An exception leaving a destructor would normally terminate the process, so the wrapper has to
  // catch this one.
  fake->failStop = true;
  { QvxKeywordSpotterRecognizer kws("kws", fake); }
  EXPECT_EQ(fake->stops, 1);
}

}  // namespace
}  // namespace ravix
