// The per-frame VAD detectors and the collector of the DNN VAD's events.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "port/testing/eventually.h"
#include "ravix/utterance_detection/vad_detectors.h"

namespace ravix {
namespace {

// Checks the per-frame speech detectors, the collector that stores DNN posteriors by frame index,
// and the factory that picks a detector by mode. The DNN detector looks up the event for the frame
// it is asked about, so the tests fill the collector through collect before calling isSpeech.
// Errors are checked by their text, which failure extracts from the exception. One test has a
// writer thread and a reader share a collector while its slots grow.
boost::shared_ptr<FramePayload> frame(int64_t index, bool start = true, bool end = false) {
  auto payload = boost::shared_ptr<FramePayload>(new FramePayload(index, 1));
  payload->setEnergyVadFlags(start, end);
  return payload;
}

void collect(VadCollector& collector, uint64_t index, double speech, double nonSpeech) {
  // Passed as the base event type, so the collector itself has to tell DNN events from other
  // metadata.
  collector.add(boost::shared_ptr<const FrameLevelMetaDataEvent>(new PerFrameDnnVadEvent(index, speech, nonSpeech)));
}

std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so a search for the expected message fails instead of
  // passing unnoticed.
  return "no failure";
}

TEST(VadDetectors, EnergyFlagsAndConstants) {
  struct Case {
    bool startDetector, start, end, speech;
  };
  // The start detector follows the start flag alone, and the end detector negates the end flag
  // alone. With both flags set they disagree: speech for the start detector, non-speech for the
  // end detector.
  const Case cases[] = {
      // A fresh payload (start set, end clear) is speech to both.
      {true, true, false, true},   {false, true, false, true},
      {true, false, false, false}, {false, false, false, true},
      {true, true, true, true},    {false, true, true, false},
      {true, false, true, false},  {false, false, true, false},
  };
  for (const Case& t : cases)
    EXPECT_EQ(EnergyVad(t.startDetector).isSpeech(frame(0, t.start, t.end)), t.speech)
        << t.startDetector << t.start << t.end;
  // Built without the helper, which would set the flags, so these two lines check the payload's
  // own defaults.
  EXPECT_TRUE(EnergyVad(true).isSpeech(boost::shared_ptr<FramePayload>(new FramePayload(3, 1))));
  EXPECT_TRUE(EnergyVad(false).isSpeech(boost::shared_ptr<FramePayload>(new FramePayload(3, 1))));
  // Each frame's flags say the opposite of the constant, so a detector that looked at them would
  // fail here.
  EXPECT_TRUE(ConstVad(true).isSpeech(frame(0, false, true)));
  EXPECT_FALSE(ConstVad(false).isSpeech(frame(0)));
}

TEST(VadDetectors, DnnVadComparesThePosteriorsAsFloats) {
  auto collector = boost::make_shared<VadCollector>();
  struct Case {
    double speech, nonSpeech;
    bool isSpeech;
  };
  // Floats just above 0.5 lie about 6e-8 apart. Adding 1e-12 is lost in narrowing and leaves a
  // tie, while 1e-6 is some 17 steps and survives.
  const Case cases[] = {
      {0.7, 0.3, true},
      {0.3, 0.7, false},
      {0.5, 0.5, false},                  // equal: not speech
      {0.5 + 1e-12, 0.5, false},          // equal once narrowed to float
      {0.5 + 1e-6, 0.5, true},
  };
  // A case's position doubles as its frame index, so frames 0 to 4 are collected and frame 9,
  // asked for below, is not.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) collect(*collector, i, cases[i].speech, cases[i].nonSpeech);
  DnnVad vad(collector);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(vad.isSpeech(frame(static_cast<int64_t>(i))), cases[i].isSpeech) << i;
  EXPECT_NE(failure([&] { vad.isSpeech(frame(9)); }).find("VAD frame event with id '9' has not been collected."),
            std::string::npos);
  EXPECT_NE(failure([] { DnnVad empty{boost::shared_ptr<VadEventProvider>()}; })
                .find("assertion \"eventProvider\" failed"),
            std::string::npos);
}

TEST(VadCollectorTest, SlotsGrowToTheIndexAndKeepTheFirstEvent) {
  VadCollector collector;
  // The first event lands at index 5, leaving the slots below it empty. Index 3 (an empty slot)
  // and index 6 (past the end) must both be reported as not collected.
  collect(collector, 5, 0.9, 0.1);
  const PerFrameDnnVadEvent event = collector.getEvent(5);
  EXPECT_EQ(event.frameIndex, 5u);
  EXPECT_EQ(event.speechPosterior, 0.9);
  EXPECT_EQ(event.nonSpeechPosterior, 0.1);
  const std::string notCollected =
      "VAD frame event with id '3' has not been collected. If this is a KWS decoder, VAD frame info collection has "
      "not been implemented and therefore the DNN end-pointer is not available for use.";
  // rfind with position 0 tests for a prefix, so further text may follow the message.
  EXPECT_EQ(failure([&] { collector.getEvent(3); }).rfind(notCollected, 0), 0u);
  EXPECT_NE(failure([&] { collector.getEvent(6); }).find("id '6' has not been collected"), std::string::npos);
  EXPECT_NE(failure([&] { collect(collector, 5, 0.2, 0.8); }).find("VAD frame event with id '5' has already been collected."),
            std::string::npos);
  // The refused duplicate carried 0.2; the stored 0.9 must be untouched.
  EXPECT_EQ(collector.getEvent(5).speechPosterior, 0.9);
  // Slots below fill later; an index no stream of frames reaches is refused.
  collect(collector, 3, 0.4, 0.6);
  EXPECT_EQ(collector.getEvent(3).nonSpeechPosterior, 0.6);
  // Slots grow up to the index, so accepting 2^32 would mean making room for over four billion of
  // them.
  EXPECT_NE(failure([&] { collect(collector, uint64_t{1} << 32, 0.4, 0.6); }).find("out of range"), std::string::npos);
  // Other metadata passes by.
  collector.add(boost::shared_ptr<const FrameLevelMetaDataEvent>(new PerFrameEnergy(7, {1.0f})));
  // A null event is ignored, and the energy event for frame 7 must not have filled that frame's
  // slot.
  collector.add(nullptr);
  EXPECT_NE(failure([&] { collector.getEvent(7); }).find("has not been collected"), std::string::npos);
}

TEST(VadCollectorTest, WrittenFromOneThreadReadFromAnother) {
  VadCollector collector;
  constexpr uint64_t kFrames = 20000;
  std::atomic<uint64_t> written{0};
  std::thread writer([&] {
    for (uint64_t i = 0; i < kFrames; ++i) {
      // The index serves as the posterior, so the reader can tell whether a slot holds its own
      // frame's event.
      collect(collector, i, static_cast<double>(i), 0.0);
      // Stored only after collect returns, so any index below the value the reader loads has
      // already been collected.
      written.store(i + 1);
    }
  });
  // Reads every frame the writer has finished while it grows the slots.
  uint64_t seen = 0;
  bool intact = true;
  // A non-fatal check on purpose: an ASSERT would leave the test before join, and destroying a
  // joinable std::thread terminates the process.
  EXPECT_TRUE(port::testing::eventually([&] {
    // seen lives outside the lambda, so each retry resumes where the last one stopped instead of
    // starting again at frame 0.
    for (const uint64_t upTo = written.load(); seen < upTo; ++seen)
      intact = intact && collector.getEvent(seen).speechPosterior == static_cast<double>(seen);
    return seen == kFrames;
  }, std::chrono::seconds(60)));
  writer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(seen, kFrames);
}

TEST(VadDetectors, MakeVadByMode) {
  auto collector = boost::make_shared<VadCollector>();
  collect(*collector, 0, 0.1, 0.9);
  auto energy = makeVad(kVadModeEnergy, nullptr, false);
  ASSERT_TRUE(energy);
  // Both flags are set, which a start detector would call speech; the false result shows that the
  // last argument of makeVad selected the end detector.
  EXPECT_FALSE(energy->isSpeech(frame(0, true, true)));
  auto dnn = makeVad(kVadModeDnn, collector, true);
  ASSERT_TRUE(dnn);
  // The helper's default flags mean speech to either energy detector, so the false result has to
  // come from the posteriors, 0.1 against 0.9.
  EXPECT_FALSE(dnn->isSpeech(frame(0)));
  EXPECT_FALSE(makeVad(kVadModeNone, collector, true));
  EXPECT_THROW(makeVad(kVadModeDnn, nullptr, true), std::runtime_error);
  try {
    makeVad(3, collector, true);
    FAIL() << "mode 3 accepted";
  } catch (const std::logic_error& e) {
    // The whole text is compared, so any change to the message, even in spelling, fails here.
    EXPECT_STREQ(e.what(), "Unknown vad mode specifed.");
  }
}

}  // namespace
}  // namespace ravix
