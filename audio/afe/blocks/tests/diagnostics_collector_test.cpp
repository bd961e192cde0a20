// The diagnostics collector: utterance statistics (SNR, ERLE average, beam
// slots, dominant switches, merge weights) and the call summary.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/diagnostics_collector.h"

namespace {

using voxdsp::AfeDiagValues;
using voxdsp::DiagnosticsCollector;

// Feeds a collector synthetic frames with known numbers and checks the summary it fills in. Both
// halves follow the same order: begin, record frame by frame, fill, end. Utterance frames carry a
// flag word, whose bits here mark an active reference and switch merge statistics on. Values that
// cannot be given come back as markers, -1000 for an utterance and -200 for a call, so the tests
// check for these as well as for real results.
constexpr int32_t kReferenceActive = 1;
constexpr int32_t kMergeStats = 1 << 8;

TEST(DiagnosticsCollector, ErleAverageBeforeTheUtteranceAndSnrAtItsStart) {
    DiagnosticsCollector c(6);
    const float w[3] = {0.2f, 0.5f, 0.3f};
    // The average is reported as a whole number with the fraction dropped: 30.6 reads as 30.
    for (int32_t i = 0; i < 600; ++i) c.recordUtteranceFrame(0, 0, 1, false, 30.6f, kReferenceActive, w);
    EXPECT_EQ(c.erleAverage(), 30);
    c.recordUtteranceFrame(0, 0, 1, false, 30.0f, 0, w);  // no reference: unknown
    EXPECT_EQ(c.erleAverage(), -1000);
    // After 512 active frames at 12 the average has to read 12, with the earlier 30.6 no longer
    // showing. The two utterance frames below carry an ERLE of 0 and must not pull it down either.
    for (int32_t i = 0; i < 512; ++i) c.recordUtteranceFrame(0, 0, 1, false, 12.0f, kReferenceActive, w);
    c.setTtsState(1);
    c.setSpeakerVolume(7);
    c.beginAfeDiagnostics();
    c.setTtsState(0);  // ignored while started
    // The first two arguments are powers: 1000 / 10 is a ratio of 100, or 20 dB. The second
    // frame's ratio of 1 (0 dB) must not lower the SNR reported for the start.
    c.recordUtteranceFrame(1000.0f, 10.0f, 2, true, 0.0f, kReferenceActive, w);
    c.recordUtteranceFrame(1.0f, 1.0f, 2, true, 0.0f, kReferenceActive, w);
    AfeDiagValues d;
    c.fillAfeDiagData(&d);
    EXPECT_EQ(d.snrAtWakeWord, 20);
    EXPECT_EQ(d.averageErle, 12);
    EXPECT_EQ(d.tts, 1);
    EXPECT_EQ(d.speakerVolume, 7);
    EXPECT_EQ(d.aecDivergenceCount, 2);
    EXPECT_EQ(d.beamChangeCount, 0);
    EXPECT_EQ(d.selectedBeam[0], 2);
    EXPECT_EQ(d.selectedBeamResidency[0], 1);  // two frames, reported halved
    EXPECT_EQ(d.selectedBeam[1], -1000);
    EXPECT_EQ(d.dominantBeamSwitches[0], -1000);  // merge statistics off
    EXPECT_EQ(d.mergedBeamWeights[0][0], -1000.0f);
    EXPECT_EQ(d.roomDetection, -1000);
    c.setRoomDetection(2, 87);
    c.setMicDecay(1, 6.021f);
    c.fillAfeDiagData(&d);
    EXPECT_EQ(d.roomDetection, 2);
    EXPECT_EQ(d.roomDetectionConfidence, 87);
    EXPECT_EQ(d.micDecayNumMics, 1);
    // The gain is reported in hundredths as a whole number: 6.021 becomes 602.
    EXPECT_EQ(d.micDecayMaxGain, 602);
}

TEST(DiagnosticsCollector, NineBeamChangesFillEightSlots) {
    DiagnosticsCollector c(10);
    c.beginAfeDiagnostics();
    const float w[3] = {0.6f, 0.3f, 0.1f};
    const float other[3] = {0.1f, 0.3f, 0.6f};
    // Beam 0 for 4 frames (with two dominant switches), then beams 1 … 9
    // for 2 frames each.
    c.recordUtteranceFrame(1, 1, 0, false, 0, kMergeStats, w);
    // The largest weight moves from index 0 to index 2 here and back on the next frame, which
    // makes the two dominant switches although the selected beam stays 0.
    c.recordUtteranceFrame(1, 1, 0, false, 0, kMergeStats, other);
    c.recordUtteranceFrame(1, 1, 0, false, 0, kMergeStats, w);
    c.recordUtteranceFrame(1, 1, 0, false, 0, kMergeStats, w);
    for (int32_t beam = 1; beam <= 9; ++beam)
        for (int32_t i = 0; i < 2; ++i) c.recordUtteranceFrame(1, 1, beam, false, 0, kMergeStats, w);
    AfeDiagValues d;
    c.fillAfeDiagData(&d);
    EXPECT_EQ(d.beamChangeCount, 9);
    // Beams 0 to 7 take the eight slots. The changes to beams 8 and 9 find no slot left but still
    // count, hence nine changes.
    for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(d.selectedBeam[s], s) << s;
    EXPECT_EQ(d.selectedBeamResidency[0], 2);  // 4 frames
    // A beam change's frame starts the run at 0: later slots hold 1 frame.
    EXPECT_EQ(d.selectedBeamResidency[1], 0);
    EXPECT_EQ(d.dominantBeamSwitches[0], 2);
    // Plain means over the four frames of beam 0: 1.9 / 4 = 0.475 for the first weight and 0.9 / 4
    // = 0.225 for the third.
    EXPECT_NEAR(d.mergedBeamWeights[0][0], (0.6f * 3 + 0.1f) / 4, 1e-6f);
    EXPECT_NEAR(d.mergedBeamWeights[0][2], (0.1f * 3 + 0.6f) / 4, 1e-6f);
    c.endAfeDiagnostics();
    EXPECT_FALSE(c.started());
}

// The frame stores a pointer to the samples of mic, so the vector passed in has to outlive the
// frame's use.
voxdsp::VoipTxFrame txFrame(int32_t volume, float snr, const std::vector<float> &mic) {
    voxdsp::VoipTxFrame f;
    f.valid = true;
    f.frameLength = 128;
    f.sampleRate = 16000;
    f.volume = volume;
    f.mic = mic.data();
    f.micSamples = static_cast<int32_t>(mic.size());
    f.nearEndSnr = snr;
    f.txSnrAfterNr = snr + 5;
    f.erle = 100.0f;  // 20 dB
    f.doubleTalk = 0.99f;
    return f;
}

TEST(DiagnosticsCollector, CallSummaryOfVolumeRunsSnrsAndClipping) {
    DiagnosticsCollector c(6);
    voxdsp::VoipDiagValues v;
    EXPECT_EQ(c.fillVoipDiagData(&v), 0);  // no data
    // The capture has to exist before the frames are recorded, because the expected lines are
    // searched for in what it collected.
    port::testing::LogCapture log;
    c.beginVoipDiagnostics();
    std::vector<float> mic(128, 0.1f);
    for (int32_t i = 0; i < 10; ++i) mic[i] = 0.8f;  // 7.8125 % above 0.5
    for (int32_t i = 0; i < 300; ++i) c.recordVoipTx(txFrame(3, 12.0f, mic));
    // The change from volume 3 to 5 ends a run of 300 frames, which shows up in the log, while the
    // summary reports the last run.
    for (int32_t i = 0; i < 250; ++i) c.recordVoipTx(txFrame(5, 12.0f, mic));
    voxdsp::VoipRxFrame rx;
    rx.valid = true;
    rx.frameLength = 128;
    rx.sampleRate = 16000;
    rx.farEndSnr = 9.0f;
    rx.rxSnrAfterNr = static_cast<float>(voxdsp::kVoipNoValue);
    rx.rxNrBypass = true;
    // 1250 frames of 8 ms make the 10 s of call duration; the 550 transmit frames alone would give
    // 4.4 s.
    for (int32_t i = 0; i < 1250; ++i) c.recordVoipRx(rx);
    ASSERT_EQ(c.fillVoipDiagData(&v), 1);
    EXPECT_TRUE(log.contains("VoIP Diagnostics: sample rate: 16000 framelength in sec 0.00800"));
    EXPECT_TRUE(log.contains("VoIP Diagnostics: Volume states: 3 lasts for 300 frames"));
    EXPECT_EQ(v.volume, 5);
    EXPECT_EQ(v.volumeDuration, 2);  // 250 × 8 ms
    EXPECT_EQ(v.volumeErle, 20);
    EXPECT_EQ(v.callDuration, 10);
    EXPECT_EQ(v.nearEndSnr, 12);
    EXPECT_EQ(v.txSnrAfterNr, 17);
    EXPECT_EQ(v.farEndSnr, 9);
    EXPECT_EQ(v.rxSnrAfterNr, -200);
    // The share is given in thousandths of a percent with the fraction dropped: 10 of 128 samples
    // are 7.8125 %, so 7812.
    EXPECT_EQ(v.micClipping, 7812);
    EXPECT_EQ(v.playbackClipping, 0);
    EXPECT_EQ(v.bypassFlags, 0xC0);
    EXPECT_EQ(v.firstCallAfterBoot, 1);
    EXPECT_EQ(v.singleTalkDuration, 4);  // 550 × 8 ms
    // The next call: not the first after boot, and a short one.
    c.beginVoipDiagnostics();
    // 100 frames are just 0.8 s. That is too short for the SNR and ERLE figures, which stay at
    // -200, and clipping reads 0 although the same loud samples are fed.
    for (int32_t i = 0; i < 100; ++i) c.recordVoipTx(txFrame(3, 12.0f, mic));
    ASSERT_EQ(c.fillVoipDiagData(&v), 1);
    EXPECT_EQ(v.firstCallAfterBoot, 0);
    EXPECT_EQ(v.nearEndSnr, -200);
    EXPECT_EQ(v.micClipping, 0);
    EXPECT_EQ(v.volumeErle, -200);
    // Frames outside a call are not recorded.
    c.endVoipDiagnostics();
    c.recordVoipTx(txFrame(3, 12.0f, mic));
    EXPECT_EQ(c.fillVoipDiagData(&v), 0);
}

}  // namespace
