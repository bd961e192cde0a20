// Front-end metadata in the audio's low bits, written by a python script
// into sox-made noise: frames of versions 2.0 to 2.4 with their fields, a
// checksum one off, a version change, a frame cut by digital silence, the
// playback-state history and the measured level.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "frontend_test_support.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/signalprocessing/audio_metadata_decoder.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace frontend_test {
namespace {

const std::string& LsbReferences() {
  static const std::string dir = port::testing::scriptOutput(
      FRONTEND_TEST_PYTHON, std::string(FRONTEND_TEST_DIR) + "/lsb_ref.py",
      {std::string(FRONTEND_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, FRONTEND_REF_CACHE);
  return dir;
}

std::vector<int16_t> Samples(const std::string& name) {
  const auto m = ReadMatrix(LsbReferences(), name);
  std::vector<int16_t> samples;
  for (int32_t i = 0; i < m.NumCols(); ++i) samples.push_back(static_cast<int16_t>(m(0, i)));
  return samples;
}

// The decoder's records over the audio in 160-sample frames; frames
// holding a sample of `silent` are digital silence.
LsbRecords Decode(AudioMetadataDecoder& decoder, const std::vector<int16_t>& audio, int64_t silent = -1) {
  auto sink = boost::make_shared<Sink>();
  decoder.addObserver(sink);
  for (size_t at = 0, f = 0; at < audio.size(); at += 160, ++f) {
    const size_t n = std::min<size_t>(160, audio.size() - at);
    auto frame = boost::make_shared<FramePayload>(static_cast<int64_t>(f), 1);
    frame->setOriginalAudio(std::make_shared<const AudioPayload>(
        std::vector<int16_t>(audio.begin() + at, audio.begin() + at + n), 1, static_cast<int64_t>(at)));
    if (silent >= static_cast<int64_t>(at) && silent < static_cast<int64_t>(at + n)) frame->setDigitalSilence(true);
    decoder.receive(frame);
  }
  LsbRecords records;
  for (const auto& frame : sink->frames) records.insert(records.end(), frame->lsbMetadata().begin(), frame->lsbMetadata().end());
  return records;
}

TEST(AudioMetadataDecoder, EveryVersionTwoLayout) {
  for (uint32_t minor = 0; minor <= 4; ++minor) {
    AudioMetadataDecoder decoder(Context(), 8);
    const LsbRecords records = Decode(decoder, Samples("lsb_v2_" + std::to_string(minor)));
    ASSERT_EQ(records.size(), 1u) << minor;
    const AudioLSBMetadata& m = *records[0];
    EXPECT_EQ(m.sampleIndex, 100u);
    EXPECT_EQ(m.version, 64 + minor);
    EXPECT_EQ(m.field1, uint8_t{0x3C});
    EXPECT_EQ(m.erleFlag, true);
    EXPECT_EQ(m.flags, uint8_t{0b1010});
    EXPECT_EQ(m.field2, uint8_t{5});
    EXPECT_EQ(m.playbackVolume, uint8_t(40 + minor)) << minor;
    EXPECT_EQ(m.timestamp, uint16_t(1000 + minor)) << minor;
    EXPECT_EQ(m.lpmFlag, minor % 2 == 1);
    EXPECT_EQ(static_cast<bool>(m.flag6), minor >= 1);
    if (minor <= 2) {
      EXPECT_EQ(m.field3, uint8_t{9});
      EXPECT_EQ(m.field5, uint16_t{512});
      EXPECT_FALSE(m.fraction5);
    } else {
      EXPECT_EQ(m.fraction5, 0.5f);
      EXPECT_EQ(m.fraction9, 0.25f);
      EXPECT_EQ(m.fraction11, 0.5f);
      EXPECT_EQ(m.fraction12, 0.25f);
      EXPECT_FALSE(m.field5);
    }
    if (minor == 4) {
      EXPECT_EQ(m.reportedLevel, int8_t{-90});
      EXPECT_EQ(m.field14, uint8_t{2});
      EXPECT_FALSE(m.field3);
      // The buffered samples are zero once their low bits are cleared.
      EXPECT_EQ(m.measuredLevel, int8_t{-90});
      EXPECT_TRUE(decoder.levelMismatches().empty());
    }
    EXPECT_EQ(decoder.findStateAt(150).playbackVolume, 40 + minor);
    EXPECT_EQ(decoder.findStateAt(99).timestamp, 0);
  }
}

TEST(AudioMetadataDecoder, ChecksumsVersionChangesAndSilence) {
  const auto frames = ReadMatrix(LsbReferences(), "lsb_frames");
  const std::vector<int16_t> audio = Samples("lsb_audio");
  test_support::ScopedLogSink log;
  AudioMetadataDecoder decoder(Context(), 8);
  const LsbRecords records = Decode(decoder, audio);
  // 2.0 at 300 and 500; 2.1 one off at 700 is no frame; 2.1 at 900 and
  // the first 2.3 at 1100 change the version and are dropped; 2.3 at 1300.
  std::vector<uint64_t> starts;
  for (const auto& r : records) starts.push_back(r->sampleIndex);
  EXPECT_EQ(starts, (std::vector<uint64_t>{300, 500, 1300}));
  EXPECT_EQ(frames(0, 0), 300);
  EXPECT_EQ(records[2]->version, 67);
  EXPECT_TRUE(log.sink->has("Received the first audio metadata payload, setting decoder to version 2.0"));
  EXPECT_TRUE(log.sink->has(
      "Different audio metadata payload version detected: last received version: 2.0, current version: 2.1"));
  EXPECT_TRUE(log.sink->has(
      "Different audio metadata payload version detected: last received version: 2.1, current version: 2.3"));
  // The playback state before a sample: the newest record not after it.
  EXPECT_EQ(decoder.findStateAt(600).timestamp, 101);
  EXPECT_EQ(decoder.findStateAt(2000).timestamp, 105);
  // Digital silence inside the frame at 500 loses it.
  AudioMetadataDecoder cut(Context(), 8);
  const LsbRecords rest = Decode(cut, audio, 520);
  starts.clear();
  for (const auto& r : rest) starts.push_back(r->sampleIndex);
  EXPECT_EQ(starts, (std::vector<uint64_t>{300, 1300}));
  // Two channels are refused.
  auto two = boost::make_shared<FramePayload>(0, 2);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { cut.receive(two); }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
