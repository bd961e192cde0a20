/*
 * Exercises the stages between stored bitmasks and a delivered fingerprint result: the bounded
 * sink, the processor that cuts its contents into full runs, and the notifier that reports a
 * payload as a sample range with serialized bytes. Each stage is driven directly, so a test pushes
 * a bitmask into the sink before it passes in the matching frame. Expected counts rest on 25 ms
 * frames every 10 ms at 16 kHz, and the observer and callback doubles just record what reaches
 * them.
 */
#include "ravix/fingerprinter/acr_processors.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/core/recognizer_callback.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

RavixRecognitionFrameModel model(float shiftMs = 10.0f, float lengthMs = 25.0f) {
  return RavixRecognitionFrameModel(FrameExtractorConfig(16000, shiftMs, lengthMs, 0.97f, true, "povey", true, 1, false, false),
                                    16000, 1, 0);
}

template <typename T>
struct Collector : ProcessorObserver<T> {
  void process(T payload) override { received.push_back(payload); }
  std::vector<T> received;
};

struct FingerprintCallback : EmptyRecognizerCallback {
  void fingerprintResult(const FingerprintResultInternal& result) override { results.push_back(result); }
  std::vector<FingerprintResultInternal> results;
};

TEST(FingerprintSinkTest, CapacityAndUploadFrames) {
  // Whole frames that fit: (3000 - 25) / 10 + 1 = 298 in integer arithmetic. Seventeen bands have
  // 16 adjacent pairs, hence 16 bits, and a 10 ms upload is shorter than one frame, so it holds
  // none.
  FingerprintSink sink(3000, model(), 17, "upload", 10);
  EXPECT_EQ(sink.mMaxBitmaskSize, 298u);
  EXPECT_EQ(sink.bitmasks.capacity(), 298u);
  EXPECT_EQ(sink.bitsPerBitmask, 16u);
  EXPECT_EQ(sink.maxUploadFrames, 0u);
  EXPECT_EQ(sink.frameDeltaTolerance, 8);
  EXPECT_EQ(FingerprintSink(25, model(), 17, "", 1000).mMaxBitmaskSize, 1u);
  EXPECT_EQ(FingerprintSink(25, model(), 17, "", 1000).maxUploadFrames, 98u);
  // Two pushes beyond the capacity of 298 overwrite the oldest words, 0 and 1.
  for (uint32_t i = 0; i < 300; ++i) sink.bitmasks.push_back(i);
  EXPECT_EQ(sink.bitmasks.front(), 2u);
  EXPECT_EQ(sink.bitmasks.back(), 299u);
  EXPECT_NE(errorOf([]() { FingerprintSink(20, model(), 17, "", 0); })
                .find("assertion \"maxBitmaskLengthMsec >= fpFrameWidthMsec\" failed"),
            std::string::npos);
  // 400000 ms would need 39998 bitmasks, above the limit of 32767.
  EXPECT_NE(errorOf([]() { FingerprintSink(400000, model(), 17, "", 0); })
                .find("assertion \"mMaxBitmaskSize <= FingerprintSink::FRAME_DELTA_MAX\" failed"),
            std::string::npos);
}

TEST(FingerprintSinkProcessorTest, OneFingerprintPerFullRun) {
  acr::FingerprintSinkProcessor sink(45, model(), 9);  // (45 - 25) / 10 + 1 = 3 words
  ASSERT_EQ(sink.bitmasks.capacity(), 3u);
  auto out = boost::make_shared<Collector<acr::FingerprintPayloadPtr>>();
  sink.addObserver(out);
  for (int64_t frame = 0; frame < 7; ++frame) {
    sink.bitmasks.push_back(static_cast<uint32_t>(frame + 100));
    // The word goes in first, so the run is complete when its third frame arrives; the payload
    // carries the index of that last frame.
    sink.receive(boost::make_shared<FramePayload>(frame, 1));
  }
  ASSERT_EQ(out->received.size(), 2u);
  EXPECT_EQ(out->received[0]->frameIndex, 2);
  EXPECT_EQ(out->received[1]->frameIndex, 5);
  const auto& first = *out->received[0]->fingerprint;
  EXPECT_EQ(first.bitmasks, (std::vector<uint32_t>{100, 101, 102}));
  EXPECT_EQ(first.bitmaskBitLength, 8u);
  EXPECT_EQ(first.wwStartIdx, -1);
  EXPECT_EQ(first.frameShiftMsec, 10u);
  EXPECT_EQ(out->received[1]->fingerprint->bitmasks, (std::vector<uint32_t>{103, 104, 105}));
  EXPECT_EQ(sink.bitmasks.size(), 1u);  // frame 6 waits for the next run
}

TEST(AcrResultNotifierTest, SampleRangeAndConfiguration) {
  auto callback = boost::make_shared<FingerprintCallback>();
  auto context = makeRecognitionContext("r1", callback);
  acr::AcrResultNotifier notifier(context, 7);
  EXPECT_EQ(notifier.config(), "25;10;7");
  auto fingerprint = boost::make_shared<lookaheadmetadata::Fingerprint>();
  fingerprint->bitmasks.assign(100, 5);
  notifier.receive(boost::make_shared<acr::FingerprintPayload>(fingerprint, 99));
  notifier.receive(boost::make_shared<acr::FingerprintPayload>(fingerprint, 199));
  ASSERT_EQ(callback->results.size(), 2u);
  // A hundred bitmasks ending at frame 99 begin at frame 0. The last sample is the end of frame
  // 99: 99 * 160 + 400 = 16240. For the second payload the first frame is 100, so its range starts
  // at 16000 and overlaps the first by 240 samples.
  EXPECT_EQ(callback->results[0].firstSample, 0u);
  EXPECT_EQ(callback->results[0].lastSample, 16240u);
  EXPECT_EQ(callback->results[1].firstSample, 16000u);
  EXPECT_EQ(callback->results[1].lastSample, 32240u);
  EXPECT_EQ(callback->results[0].config, "25;10;7");
  std::vector<uint8_t> expected;
  fingerprint->serialize(expected);
  EXPECT_EQ(callback->results[0].fingerprint, expected);
}

}  // namespace
}  // namespace ravix
