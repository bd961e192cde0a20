// Records of the filter bank, input gains, delay line and beam blocks.
#include "voxdsp/conf_filterbank_beam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "ujo_log.h"
#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// A record print line: the member name, an equals sign and the value.
std::string line(const char *name, const char *value) {
    // The name is padded to 22 columns, so the 13 characters of m_energyRatio are followed by nine
    // spaces and then the equals sign. A longer name such as m_noiseAdaptationFactor is printed
    // whole without padding. The value is passed as text because the records print with differing
    // numbers of decimals.
    char text[256];
    std::snprintf(text, sizeof text, "%-22s = %s", name, value);
    return text;
}

// Fixture for the beam records. It writes two small coefficient files before loading the record
// file that names them.
class BeamRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        // The files hold two and three values, so the count of a buffer alone tells which file was
        // read into it.
        writeConfigFile("ana.txt", "0.5,\n0.25,\n");
        writeConfigFile("syn.txt", "1,\n2,\n3,\n");
        load("beam_records.cfg");
    }
};

TEST_F(BeamRecords, FilterBankSharesOneFilterUnlessASynthesisFileIsNamed) {
    LogCapture log;
    ConfDFTFilterBank analysis, synthesis;
    AlignedBuffer ana, syn;
    // A single buffer serves both banks. Each m_filterPtr points into ana's storage and owns
    // nothing, so the buffer has to outlive both records and must not be reallocated while they
    // are in use.
    readDftFilterBank(config_, block("FB"), &analysis, &synthesis, &ana);
    EXPECT_EQ(analysis.m_fftLen, 256);
    EXPECT_EQ(analysis.m_deciRate, 64);
    // The filter length is a configured number, 1024 here, and is independent of the two
    // coefficients actually loaded.
    EXPECT_EQ(analysis.m_filterLen, 1024);
    ASSERT_EQ(ana.count, 2);
    EXPECT_EQ(analysis.m_filterPtr, ana.floats());
    EXPECT_EQ(synthesis.m_filterPtr, ana.floats());
    EXPECT_EQ(synthesis.m_fftLen, 256);
    // Both banks are printed, so the record's name has to appear twice.
    EXPECT_EQ(log.count("ConfDFTFilterBank"), 2u);
    EXPECT_TRUE(log.contains("m_fftLen               = 256"));
    EXPECT_TRUE(log.contains("m_deciRate             = 64"));

    ConfDFTFilterBank a2, s2;
    AlignedBuffer ana2, syn2;
    // When a synthesis file is named, each bank gets its own buffer, while the filter length and
    // FFT length of the synthesis bank match those of the analysis bank.
    readFilterBankPair(config_, block("FB Pair"), &a2, &s2, &ana2, &syn2);
    EXPECT_EQ(a2.m_filterPtr, ana2.floats());
    ASSERT_EQ(syn2.count, 3);
    EXPECT_EQ(s2.m_filterPtr, syn2.floats());
    EXPECT_EQ(s2.m_filterLen, a2.m_filterLen);
    EXPECT_EQ(s2.m_fftLen, 128);
}

TEST_F(BeamRecords, GainsChannelsAndDelays) {
    LogCapture log;
    // The gains start at 0, which is no valid outcome for these reads, so an untouched variable
    // would be noticed.
    float gain = 0, micGain = 0, absent = 0;
    readBoostDb(block("Gain"), &gain);
    readMicBoostDb(block("Gain"), &micGain);
    readBoostDb(block("Delay"), &absent);
    // Decibels become a linear factor as 10 to the power of dB / 20: -6 dB gives about 0.501 and 6
    // dB about 1.995. An absent key gives the neutral factor 1, not 0.
    EXPECT_NEAR(gain, 0.501f, 0.001f);
    EXPECT_NEAR(micGain, 1.995f, 0.001f);
    EXPECT_EQ(absent, 1.0f);
    EXPECT_TRUE(log.contains("BoostdB: -6.000000\tBoostLin:0.501187"));
    EXPECT_TRUE(log.contains("MicBoostdB: 6.000000\tMicBoostLin:1.995262"));
    // These starting values differ from the expected results except for backward, which must still
    // be -2 after the read.
    int32_t channel = 9, forward = -1, backward = -2;
    readVoipMicChannel(block("Selector"), &channel);
    EXPECT_EQ(channel, 3);
    // The channel holds 3 from the read before. A block without the key sets it back to 0 and does
    // not keep the old value.
    readVoipMicChannel(block("Gain"), &channel);
    EXPECT_EQ(channel, 0);
    readRefDelayOffsets(block("Selector"), &forward, &backward);
    EXPECT_EQ(forward, 20);
    EXPECT_EQ(backward, -2);
    TimeDelayConfig delay;
    // The frame length belongs to the caller; the reader only adds the delay and prints both.
    delay.m_frameLen = 160;
    readTimeDelay(block("Delay"), &delay);
    EXPECT_EQ(delay.m_nSamplesToDelay, 48);
    EXPECT_TRUE(log.contains("m_nSamplesToDelay         = 48"));
    EXPECT_TRUE(log.contains("m_frameLen                = 160"));
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(BeamRecords, SelectorsAndLocalizer) {
    LogCapture log;
    ConfSNRBeamSelector snr;
    // The number of beams is passed in by the caller and stored in the record as it is.
    readSnrBeamSelector(block("SNR Selector"), &snr, 8);
    EXPECT_EQ(snr.m_numBeams, 8);
    EXPECT_EQ(snr.m_energyAdaptationFactorSlow, 0.99f);
    EXPECT_EQ(snr.m_bufferSize, 10);
    EXPECT_EQ(snr.m_hangoverPeriod, 30);
    EXPECT_EQ(snr.m_SNRThreshold, 6.0f);
    // The long value is the float nearest to 0.001, printed with 15 decimals. The comparison is on
    // text, so a change of precision in the print would break it.
    EXPECT_TRUE(log.contains(line("m_noiseAdaptationFactor", "0.001000000047497")));

    ConfInterferenceLocalizer localizer;
    readInterferenceLocalizer(block("Localizer"), &localizer, 4);
    EXPECT_EQ(localizer.m_diffThreshold, 0.4f);
    EXPECT_EQ(localizer.m_subsetBeamNum, 6);

    ConfReferenceBeamSelector ref;
    readReferenceBeamSelector(block("Ref Selector"), &ref, 12);
    EXPECT_EQ(ref.m_thresholdBeamIndex, 3);
    EXPECT_EQ(ref.m_smoothFactBeamSlow, 0.125f);
    EXPECT_TRUE(log.contains(line("m_smoothFactBeamSlow", "0.12500")));

    ConfRefTarBeamSelector refTar;
    // Both counts are set before the read and must survive it. Only the number of reference beams,
    // 2, is new afterwards.
    refTar.m_numBeams = 7;
    refTar.m_numTarBeams = 5;
    readRefTarBeamSelector(block("RefTar"), &refTar);
    EXPECT_EQ(refTar.m_numBeams, 7);
    EXPECT_EQ(refTar.m_numRefBeams, 2);
    EXPECT_EQ(refTar.m_numTarBeams, 5);
    EXPECT_EQ(refTar.m_smoothingFactorAlpha, 0.75f);

    ConfSIRBeamSelector sir;
    readSirBeamSelector(block("SIR"), &sir, 6);
    EXPECT_TRUE(sir.m_enableSIR);
    EXPECT_EQ(sir.beamHistory, 4);
    EXPECT_TRUE(log.contains("Input Infos in SIRBeamSelector:"));
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(BeamRecords, MergersAndMetric) {
    LogCapture log;
    ConfSNRBeamMerger merger;
    // The odd value 111 marks a field that the read must leave alone, while the end frequency next
    // to it becomes 7000.
    merger.m_outputStartFreqHz = 111;
    readSnrBeamMerger(block("SNR Merger"), &merger, 8, 16000, 5);
    EXPECT_EQ(merger.m_samplingRate, 16000);
    EXPECT_EQ(merger.m_outputStartFreqHz, 111);
    EXPECT_EQ(merger.m_outputEndFreqHz, 7000);
    EXPECT_EQ(merger.m_K_VSS_SCALE_FACTOR, 0.5f);
    EXPECT_EQ(merger.m_delta_speechOn, 0.5f);
    EXPECT_EQ(merger.m_delta_bestBeam_speechOn, 1.0f);
    EXPECT_EQ(merger.m_delta_speechOff, 0.25f);
    EXPECT_EQ(merger.m_delta_bestBeam_speechOff, 0.5f);
    EXPECT_TRUE(log.contains("m_FDaplhaNoise"));

    ConfAlignedBeamMerger aligned;
    readAlignedBeamMerger(block("Aligned"), &aligned, 3);
    // Each beam takes three positions, so three beams need nine values.
    ASSERT_EQ(aligned.positions.count, 9);
    // The block supplies two rows, and the second one has two values. Its third place and the
    // whole third row are filled with zeros.
    const float expected[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(aligned.positions[i], expected[i]) << i;
    EXPECT_EQ(aligned.m_slowEnergyAdaptationFactor, 0.9f);
    EXPECT_EQ(aligned.incumbentBeamsPenalty, 1);
    EXPECT_EQ(aligned.bestBeamPenalty, 2);
    EXPECT_EQ(aligned.minViableCount, 3);
    EXPECT_TRUE(log.contains("input ref info ArraySize = 2"));
    EXPECT_TRUE(log.contains("0.100000 0.200000 0.300000 "));
    EXPECT_TRUE(log.contains("ConfAlignedBeamMerger m_numBestBeams: 2"));
    ConfAlignedBeamMerger noPositions;
    // This block has no positions at all. The reader logs that and still provides 2 x 3 = 6
    // values, so the buffer size depends on the beam count alone.
    readAlignedBeamMerger(block("Metric"), &noPositions, 2);
    EXPECT_TRUE(log.contains("no input ref info array (AEC)"));
    EXPECT_EQ(noPositions.positions.count, 6);

    ConfGroupBeamMerger groups;
    // Groups may differ in length here: the second keeps its two beams without filling. Each group
    // has its own gain bias at the same index.
    readGroupBeamMerger(block("Groups"), &groups);
    ASSERT_EQ(groups.m_beamGroups.size(), 2u);
    EXPECT_EQ(groups.m_beamGroups[0], (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(groups.m_beamGroups[1], (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(groups.m_beamGroupGainBias[1], 2.5f);
    EXPECT_TRUE(log.contains("m_beamGroups                     = {[0, 1, 2], [3, 4]}"));
    EXPECT_TRUE(log.contains("m_beamGroupGainBias                   = {1.00, 2.50}"));

    ConfAllBandSNRBeamMetric metric;
    readAllBandSnrBeamMetric(block("Metric"), &metric);
    EXPECT_EQ(metric.m_energyRatio, 0.4f);
    EXPECT_TRUE(log.contains(line("m_energyRatio", "0.4000")));
}

TEST_F(BeamRecords, BeamGroupSelectionMakesEveryRoute) {
    LogCapture log;
    ConfBeamGroupSelection selection;
    readBeamGroupSelection(block("GroupsV2"), &selection);
    // Five routes exist after the read, including those whose keys are absent from the block, so a
    // lookup with at() does not throw for them.
    ASSERT_EQ(selection.perRoute.size(), 5u);
    const BeamGroupRoute &internal = selection.perRoute.at(kRouteInternalSpeaker);
    EXPECT_EQ(internal.gains.count, 2);
    // All groups of a route share one matrix of two rows by three columns. The second group lists
    // two beams, so its last place is filled with 0, which looks the same as a real index 0.
    EXPECT_EQ(internal.indexes.rows, 2);
    EXPECT_EQ(internal.indexes.columns, 3);
    EXPECT_EQ(internal.indexes.at(0, 2), 2);
    EXPECT_EQ(internal.indexes.at(1, 1), 4);
    EXPECT_EQ(internal.indexes.at(1, 2), 0) << "missing items read as 0";
    const BeamGroupRoute &bluetooth = selection.perRoute.at(kRouteBluetooth);
    // With its keys missing, Bluetooth gets no gains but still a full matrix of 2 x 3 = 6 zeros.
    // The gain count is what shows that nothing was configured.
    EXPECT_EQ(bluetooth.gains.count, 0);
    EXPECT_EQ(bluetooth.indexes.values.count, 6);
    EXPECT_EQ(bluetooth.indexes.at(1, 2), 0);
    EXPECT_TRUE(log.contains("Failed finding tag 'Bluetooth Beam Group Indices' in node 'GroupsV2'"));
}

TEST_F(BeamRecords, BeamFormersAndFlexBf) {
    LogCapture log;
    ConfDFTFilterBank bank;
    // The FFT length is set by hand because the beam former derives its band count from it: 256 /
    // 2 = 128.
    bank.m_fftLen = 256;
    AlignedBuffer coefs;
    ConfSBBeamFormer fbf;
    readSbBeamFormer(config_, bank, block("FBF"), &fbf, &coefs, 4);
    EXPECT_EQ(fbf.m_nBands, 128);
    EXPECT_EQ(fbf.m_nMics, 4);
    EXPECT_EQ(fbf.m_nSourceBeams, 12);
    // The record borrows the coefficients from the caller's buffer, so the buffer must stay alive
    // as long as the record is used.
    EXPECT_EQ(fbf.m_coefs, coefs.floats());
    EXPECT_EQ(coefs.count, 2);

    ConfSBBeamFormerLCB lcb;
    AlignedBuffer lcbCoefs;
    readSbBeamFormerLcb(config_, bank, block("LCB"), &lcb, &lcbCoefs, 2);
    EXPECT_EQ(lcb.m_micHistSize, 3);
    EXPECT_EQ(lcb.m_refHistSize, 4);
    EXPECT_EQ(lcb.filtBandHiHz, 3000);
    EXPECT_EQ(lcb.m_processVolumeThresh, 0);
    EXPECT_EQ(lcb.m_inUtteranceCntTh, 50);

    ConfARAWNGReduction wng;
    AlignedBuffer wngCoefs;
    readAraWngReduction(config_, block("WNG"), &wng, 4, 128, &wngCoefs);
    EXPECT_EQ(wng.m_sectionProbThr, 7.0f);
    EXPECT_TRUE(wng.parallelBF);
    EXPECT_EQ(wng.m_nSourceBeamsP, 8);
    // m_nCoefs and the buffer's count are separate numbers, 9 and 3 here, so one cannot stand in
    // for the other.
    EXPECT_EQ(wng.m_nCoefs, 9);
    EXPECT_EQ(wng.coefficients, wngCoefs.floats());
    EXPECT_EQ(wngCoefs.count, 3);

    FlexBFConfig flex;
    readFlexBf(block("Flex"), &flex);
    EXPECT_TRUE(flex.m_enableGainRamp);
    EXPECT_FALSE(flex.m_useAsrFromFlex);
    // The list has four places but the block names two mics, 3 and 2. The remaining places are 0,
    // as the printed line below shows.
    ASSERT_EQ(flex.m_micIndex.count, 4);
    EXPECT_EQ(flex.m_micIndex.ints()[0], 3);
    EXPECT_EQ(flex.m_micIndex.ints()[3], 0);
    EXPECT_EQ(flex.algorithm, 0) << "an unknown algorithm name gets number 0";
    EXPECT_TRUE(log.contains("m_micIndex               -> 3 2 0 0 "));
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(BeamRecords, MissingRequiredKeysAreLoggedAndKeepPriorValues) {
    LogCapture log;
    ConfSNRBeamSelector snr;
    // The value 17 is a marker: the block lacks the key, so the reader must log that and leave 17
    // in place.
    snr.m_bufferSize = 17;
    readSnrBeamSelector(block("Gain"), &snr, 2);
    EXPECT_EQ(snr.m_bufferSize, 17);
    EXPECT_EQ(log.count("in node 'Gain'"), 7u) << log.dump();
    ConfDFTFilterBank analysis, synthesis;
    // Only the analysis bank is prepared. Finding 512 in the synthesis bank shows that it takes
    // over the analysis values even when the block has none of the keys.
    analysis.m_fftLen = 512;
    AlignedBuffer coefs;
    readDftFilterBank(config_, block("Gain"), &analysis, &synthesis, &coefs);
    EXPECT_EQ(synthesis.m_fftLen, 512);
    EXPECT_TRUE(log.contains("Failed finding tag 'AnaSynFilterCoefs' in node 'Gain'"));
}

}  // namespace

namespace {

// Counts taken from the file that no storage can hold end the process like
// any failed allocation, with its line, instead of crashing or wrapping.
// The library starts a worker thread when it loads, so each case runs in a
// freshly executed copy of this program (a forked child could inherit a lock
// the worker held).
TEST(BeamRecordCounts, ImpossibleCountsEndTheProcessWithCode1) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    // Each case pairs a JSON text with the reader it is meant for. Two billion four-byte indexes
    // need 8 GB, and 100000 x 100000 is 10^10, far above the 2147483647 a signed 32-bit count can
    // hold, so the product must not wrap to a small size.
    struct Case {
        const char *text;
        std::function<void(const JsonNode *)> read;
    } cases[] = {
        {R"({"NMics": 2000000000, "Mic Order": [1]})",
         [](const JsonNode *n) { FlexBFConfig r; readFlexBf(n, &r); }},
        {R"({"Num Beam Groups": 100000, "Num Beams In Group": 100000})",
         [](const JsonNode *n) { ConfBeamGroupSelection r; readBeamGroupSelection(n, &r); }},
    };
    for (const Case &c : cases) {
        // These cases parse their own text and therefore need no fixture. The tree belongs to the
        // test and is freed at the end of each round; the parent can do that because the read runs
        // only in the child.
        JsonNode *root = parseJsonText(c.text);
        ASSERT_NE(root, nullptr);
        // A failed allocation ends with code 1, whereas configuration errors end with 0. A read
        // that returned would fail the case without an extra exit call.
        EXPECT_EXIT(c.read(root), ::testing::ExitedWithCode(1), "Fatal : couldn't allocate") << c.text;
        freeJsonTree(root);
    }
    ujoLog_setLevel(-1);
}

}  // namespace
