// Records of the detectors, equaliser blocks, spatial center channel and power meter.
#include "voxdsp/conf_detector_eq.h"

#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"
#include "ujo_log.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Each value goes on its own line with a trailing comma, and the values rise by one from first.
// numbers(64, 1.0f) therefore runs from 1 to 64, so a single value shows whether a reader kept or
// reversed the order. A count of zero gives an empty text.
std::string numbers(int count, float first) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(first + static_cast<float>(i)) + ",\n";
    return text;
}

// Fixture for the cases below. SetUp writes the side files that the record blocks name, then loads
// the record file. The tests reach them through config_ and block(), both inherited from
// RecordTest.
class DetectorRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        // The two filters differ in length, 64 against 48, because the equaliser test needs a
        // mismatch. Their first values, 1 and 100, tell which file was loaded.
        writeConfigFile("fir64.txt", numbers(64, 1.0f));
        writeConfigFile("fir48.txt", numbers(48, 100.0f));
        // The file promises six biquads but defines two, and "peak" is in lower case. The
        // parametric equaliser test relies on both oddities.
        writeConfigFile("peq.json", R"({"Bypass":false,"NumBiquads":6,"Biquad Definitions":[
            {"FilterType":"HIGH_PASS","Fc":80,"Q":0.707,"GaindB":0},
            {"FilterType":"peak","Fc":1000,"Q":1,"GaindB":3}]})");
        load("detector_records.cfg");
    }
};

TEST_F(DetectorRecords, DnnTapDetectorWithItsAecFilters) {
    LogCapture log;
    TapDetectorConfig tap;
    const char *type = nullptr;
    // Of the three numbers passed, 4 is the mic count behind the logged range 0 to 3, and 8 comes
    // back in frontEndValues[1].
    readTapDetector(config_, block(kDnnTapDetector), &tap, 4, 7, 8, &type);
    EXPECT_STREQ(type, kDnnTapDetector);
    EXPECT_EQ(tap.frontEndValues[1], 8);
    EXPECT_EQ(tap.frameLength, 160);
    EXPECT_TRUE(tap.onlyInAlarmMode);
    EXPECT_EQ(tap.micGainDb, 0.0f);
    EXPECT_EQ(tap.numTapMics, 2);
    // With four mics the highest index is 3. The reader logs the 4 but leaves it in the record, so
    // code that uses tapMicIndexes cannot assume the range holds.
    EXPECT_EQ(tap.tapMicIndexes.ints()[1], 4) << "an index out of range is kept";
    EXPECT_EQ(tap.numCoherenceMics, 1);
    // The list gets one entry for each of the two tap mics although the block supplies one filter.
    // The second entry stays empty and the mismatch is only logged. ASSERT stops the test here
    // because the next lines index into the list.
    ASSERT_EQ(tap.aecFilters.size(), 2u);
    ASSERT_EQ(tap.aecFilters[0].filters.size(), 1u);
    EXPECT_EQ(tap.aecFilters[0].filters[0].count, 64);
    // The file counts up from 1 to 64, so a reversed filter starts with 64.
    EXPECT_EQ(tap.aecFilters[0].filters[0][0], 64.0f) << "tap filters are reversed";
    EXPECT_EQ(tap.aecFilters[0].volumeBoundaries[0], 5);
    EXPECT_TRUE(tap.aecFilters[1].filters.empty());
    EXPECT_EQ(tap.numBandsToAggregate, 4);
    EXPECT_EQ(tap.detectedThreshold, 0.6f);
    EXPECT_TRUE(log.contains("Tap Detector Type = DNN Tap Detector"));
    EXPECT_TRUE(log.contains("Mic indices can only be between 0 and 3"));
    EXPECT_TRUE(log.contains("Tap Detect: Number of filters in \"Tap AEC Filters\" is 1, must match number of mics, 2"));
    EXPECT_TRUE(log.contains("Reversing order of FIR coefficients"));
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

// The library starts a worker thread when it loads, so each process-ending
// case runs in a freshly executed copy of this program (a forked child could
// inherit a lock the worker held).
TEST_F(DetectorRecords, ProcessEndingTapDetectorErrors) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // EXPECT_EXIT matches its pattern against what the child writes to stderr, so the level is
    // raised to let the error line through. In threadsafe style the child runs this test again
    // from the top and sets the level for itself.
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    struct Case {
        const char *block;
        const char *message;
    } cases[] = {
        {"Fancy Tap Detector", "Error: Tap Detector type not supported"},
        {kIldTapDetector, "Error: ILD Tap Detector BPF Coefficients not found!"},
    };
    for (const Case &c : cases) {
        const JsonNode *node = block(c.block);
        // The reader must end the process itself with status 0. If it returned, the exit with 99
        // would give a different status and fail the case.
        EXPECT_EXIT(
            {
                TapDetectorConfig tap;
                readTapDetector(config_, node, &tap, 2, 0, 0, nullptr);
                std::exit(99);
            },
            ::testing::ExitedWithCode(0), c.message);
    }
    ujoLog_setLevel(-1);
}

TEST_F(DetectorRecords, FirEqualiserFilesMustShareTheirLength) {
    LogCapture log;
    FirEqConfig fir;
    readExternalFirEq(config_, block("Two FIRs"), &fir, 0);
    ASSERT_EQ(fir.filters.size(), 2u);
    // fir48.txt starts at 100, so this reader keeps the file order, unlike the one for tap
    // filters.
    EXPECT_EQ(fir.filters[1][0], 100.0f);
    EXPECT_EQ(fir.volumeBoundaries, (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(fir.fileNames[1], "fir48.txt");
    EXPECT_TRUE(fir.bypass);
    EXPECT_TRUE(log.contains("FIR EQ file = /vendor/etc/audio-algorithms/fir64.txt, size = 64   volume boundary = 3"));
    EXPECT_TRUE(log.contains("FIR Filters must all have the same number of coefficients 64 != 48"));
}

TEST_F(DetectorRecords, FrequencyDomainFirKeepsItsCoefficientsInOrder) {
    LogCapture log;
    FdFirEqConfig fd;
    // The same block is read as a frequency domain filter. It has no FFT size or partition length,
    // so fftSize stays 0 and a line is logged, yet both filters are still loaded.
    parseFrequencyDomainFirEQ(config_, block("Two FIRs"), &fd);
    ASSERT_EQ(fd.fir.filters.size(), 2u);
    EXPECT_EQ(fd.fir.filters[0][0], 1.0f) << "not reversed";
    EXPECT_EQ(fd.fftSize, 0u);
    EXPECT_TRUE(log.contains("Missing parameters FFT Size or Partition Length in EQ Frequency Domain FIR"));
}

TEST_F(DetectorRecords, BiquadBlocksAndParametricEqualisers) {
    LogCapture log;
    AlignedBuffer coefficients;
    bool bypass = false;
    // A null node is accepted and reported as 0, while a block that is present gives 1.
    EXPECT_EQ(readBiquadBlock(config_, nullptr, &coefficients, &bypass), 0);
    EXPECT_EQ(readBiquadBlock(config_, block("HPF"), &coefficients, &bypass), 1);
    // The buffer has the full 20 values even though the block lists 5. Index 4 is the last value
    // given, and the other 15 are filled with zero, as index 19 shows.
    ASSERT_EQ(coefficients.count, 20);
    EXPECT_EQ(coefficients[4], 5.0f);
    EXPECT_EQ(coefficients[19], 0.0f);
    EXPECT_TRUE(bypass);
    EXPECT_TRUE(log.contains("biquad1x4: We need 20 coefficients but config has 5"));

    ConfParametricEQ peq;
    readParametricEq(config_, block("PEQ"), &peq);
    EXPECT_EQ(peq.samplingRate, 16000);
    EXPECT_EQ(peq.numBiquads, 6u);
    // The list is sized by NumBiquads, not by the definitions found. Slots 0 and 1 come from the
    // file, and slot 5 shows the defaults a slot gets without one: BYPASS, 1000 and 0.707.
    ASSERT_EQ(peq.definitions.size(), 6u);
    EXPECT_EQ(peq.definitions[5].type, BYPASS) << "slots without a definition pass the signal through";
    EXPECT_EQ(peq.definitions[5].fc, 1000.0f);
    EXPECT_EQ(peq.definitions[5].q, 0.707f);
    EXPECT_EQ(peq.definitions[0].type, HIGH_PASS);
    // The unmatched name "peak" falls back to LOW_PASS, but the rest of that definition is still
    // used, so its gain of 3 survives.
    EXPECT_EQ(peq.definitions[1].type, LOW_PASS) << "type names are case-sensitive";
    EXPECT_EQ(peq.definitions[1].gain, 3.0f);
    EXPECT_TRUE(log.contains("Parametric EQ Config File Name = peq.json"));
    EXPECT_TRUE(log.contains("Number of Biquad-Definitions 2 does not match Number of Biquads 6"));
    // The count of six is kept as it is; the reader logs that it does not divide by 4 and does not
    // round it.
    EXPECT_TRUE(log.contains("Number of Biquads is not a multiple of 4"));
    EXPECT_TRUE(log.contains("type#   : HIGH_PASS"));
}

TEST_F(DetectorRecords, LowPowerSoundDetectorReadsItsHighPassFilter) {
    LowPowerModeSoundDetectorConfig lpsd;
    ConfParametricEQ highPass;
    LogCapture log;
    // One block fills two records: the detector settings go to lpsd and the filter to a separate
    // ConfParametricEQ.
    readLowPowerSoundDetector(config_, block("LPSD"), &lpsd, &highPass);
    EXPECT_TRUE(lpsd.enableV2);
    EXPECT_TRUE(lpsd.shadowModeV2);
    EXPECT_EQ(lpsd.fastVarianceThresV2, 0.6f);
    EXPECT_EQ(lpsd.m_uploadFreq, 0.9f);
    EXPECT_EQ(highPass.definitions[0].type, HIGH_PASS);
    EXPECT_TRUE(log.contains("LowPowerModeSoundDetectorConfig:"));
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(DetectorRecords, SpatialCenterChannelAndSmallRecords) {
    // Each switch starts at the opposite of what is expected, so the checks prove that the reader
    // writes all three even when the block has no keys.
    bool enable = true, bypass = false, addCenter = false;
    readSpatialCenterSwitches(block("Empty"), &enable, &bypass, &addCenter);
    EXPECT_FALSE(enable);
    EXPECT_TRUE(bypass);
    EXPECT_TRUE(addCenter);

    LogCapture log;
    CenterChannelExtractorConfig center;
    readCenterChannelExtractor(block("Center"), &center);
    EXPECT_TRUE(center.m_enable);
    EXPECT_EQ(center.m_filterUpdateRate, 62.5f);
    EXPECT_EQ(center.m_leakageUpdateHz, 600.0f);
    EXPECT_EQ(center.m_midPowerRatioThr, 0.01f);
    EXPECT_EQ(center.m_centerMagDiffThr, 1e-6f);
    // Neither sensitivity is in the block. The missing tags are logged and the record ends up with
    // 0.175 and 2.
    EXPECT_EQ(center.m_magSensitivity, 0.175f);
    EXPECT_EQ(center.m_phaseSensitivity, 2.0f);
    EXPECT_TRUE(log.contains("Failed finding tag 'magnitude sensitivity' in node 'Center'"));
    EXPECT_TRUE(log.contains("Failed finding tag 'phase sensitivity' in node 'Center'"));

    DelayInSamplesConfig delay;
    readDelayInSamples(block("Delay"), &delay);
    EXPECT_EQ(delay.delay, 96);
    PlaybackSignalPowerConfig power;
    readPlaybackSignalPower(block("Power"), &power);
    EXPECT_EQ(power.averagingMs, 250);
    EXPECT_TRUE(log.contains("Num millisecs for power averaging    = 250"));
    ConfMicEnergy energy;
    readMicEnergy(block("MicEnergy"), &energy);
    EXPECT_EQ(energy.m_MicSilenceThreshold, 0.1f);
    MicDecayDetectorConfig decay;
    // The channel count comes from the caller, so the 4 passed here is what m_numChannels must
    // hold.
    readMicDecayDetector(block("Decay"), &decay, 4, 160);
    EXPECT_EQ(decay.m_numChannels, 4);
    EXPECT_EQ(decay.m_bufferPeriod, 7);
    EXPECT_TRUE(log.contains("m_accumThreshold: 5"));
}

}  // namespace
