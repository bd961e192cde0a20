// Loudspeaker dynamics records: limiter, compressor, MBCL, power modes and
// the generic multi-band records.
#include "voxdsp/conf_mbcl.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// The counts disagree on purpose: 4 bands need 3 crossover frequencies and 4 band entries, but 2
// of each are given. The first band also has no compressor keys, so both the mismatch messages and
// the missing-tag messages can be checked.
const char *kMbclFile = R"({"Bypass":false,"PreFilterBypass":true,"inVol":-3,"numBands":4,
  "FilterBank FC":[200,2000],"Full-band limiter":{"lim_inVol":0,"lim_thresh":-1,"lim_release":20},
  "Bands Definition":[{"lim_inVol":1,"lim_thresh":2,"lim_release":3},
    {"comp_inVol":1,"comp_ratio":2,"comp_thresh":3,"comp_gainmin":4,"lim_inVol":1,"lim_thresh":2,"lim_release":3,"lim_lookAhead":5}]})";

class MbclRecords : public voxdsp::testing::RecordTest {
protected:
    // The external files are written before the records are loaded. mbcl_high.json is the
    // near-empty counterpart: one band, no crossovers, and empty limiter and band objects.
    // absent.json is left unwritten for the missing-file test.
    void SetUp() override {
        writeConfigFile("mbcl_low.json", kMbclFile);
        writeConfigFile("mbcl_high.json", R"({"Bypass":true,"PreFilterBypass":false,"inVol":0,"numBands":1,
            "FilterBank FC":[],"Full-band limiter":{},"Bands Definition":[{}]})");
        load("playback_records.cfg");
    }
};

TEST_F(MbclRecords, SingleStages) {
    LogCapture log;
    ConfLimiter limiter;
    parseLimiterConfig(block("Limiter"), &limiter);
    EXPECT_EQ(limiter.inVol, -3.0f);
    EXPECT_EQ(limiter.release, 50.0f);
    EXPECT_EQ(limiter.lookAhead, 2.0f) << "a missing look-ahead leaves 2 ms";
    EXPECT_TRUE(log.contains("lim lookahead time = 2.00 ms"));
    EXPECT_TRUE(log.contains("lim inVol   = -3.00 dB"));
}

TEST_F(MbclRecords, OneRecordPerExternalFileAtTheModuleRate) {
    LogCapture log;
    std::vector<ConfMBCL> records;
    std::vector<std::string> names;
    parseMBCLConfigList(config_, block("MBCL"), &records, &names);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(names[1], "mbcl_high.json");
    // Neither external file has a sampling rate key, so the rate has to come from the module that
    // lists them.
    EXPECT_EQ(records[0].m_samplingRate, 16000);
    EXPECT_EQ(records[1].m_samplingRate, 16000);
    EXPECT_FALSE(records[0].m_bypassLkAhdBuffer48kMBC);
    // At 16 kHz the look-ahead flag is neither set nor logged; the 48 kHz module below shows the
    // other case.
    EXPECT_FALSE(log.contains("m_bypassLkAhdBuffer48kMBC set to"));
    const ConfMBCL &low = records[0];
    EXPECT_TRUE(low.bypassPreFilter);
    EXPECT_FALSE(low.bypassMBC);
    // The configured count is kept although only two bands were parsed. The mismatch is logged,
    // not corrected, so code that walks the bands must not rely on numBands alone.
    EXPECT_EQ(low.numBands, 4u);
    ASSERT_EQ(low.bands.size(), 2u);
    EXPECT_EQ(low.bands[0].compressor.ratio, 0.0f);
    EXPECT_EQ(low.bands[1].compressor.gainMin, 4.0f);
    EXPECT_EQ(low.bands[1].limiter.lookAhead, 5.0f);
    EXPECT_EQ(low.fullBandLimiter.release, 20.0f);
    EXPECT_EQ(low.filterBankFC, (std::vector<float>{200, 2000}));
    // These are the keys missing from the first band. A band is an array element without a name of
    // its own, which is why the node is shown as (null).
    for (const char *tag : {"comp_inVol", "comp_ratio", "comp_thresh", "comp_gainmin"})
        EXPECT_TRUE(log.contains(std::string("Failed finding tag '") + tag + "' in node '(null)'")) << tag;
    EXPECT_TRUE(log.contains("FilterBank FC must have numBands-1 values (has 2 vs 3)"));
    EXPECT_TRUE(log.contains("bands must have numBands entries (has 2 vs 4)"));
    EXPECT_TRUE(log.contains("MBCL External Config Name = mbcl_low.json"));
    EXPECT_TRUE(log.contains("Band #2:"));
    EXPECT_TRUE(records[1].bypass);

    std::vector<int32_t> modes;
    // The last argument is the number of MBCL configurations the modes have to match: two modes
    // for two records succeed.
    EXPECT_EQ(parseSpeakerPowerModes(block("MBCL"), &modes, 2), 1);
    EXPECT_EQ(modes, (std::vector<int32_t>{1, 2}));
    // With one configuration the Limiter block yields the single mode 0, and the earlier {1, 2} is
    // replaced, not extended.
    EXPECT_EQ(parseSpeakerPowerModes(block("Limiter"), &modes, 1), 1);
    EXPECT_EQ(modes, (std::vector<int32_t>{0}));
    // A marker value shows that the failing call, with two modes against three configurations,
    // returns 0 and leaves the caller's list untouched.
    modes = {5};
    EXPECT_EQ(parseSpeakerPowerModes(block("MBCL"), &modes, 3), 0);
    EXPECT_EQ(modes, (std::vector<int32_t>{5}));
    EXPECT_TRUE(log.contains("Number of speaker power modes does not match number of MBCL configurations"));
}

TEST_F(MbclRecords, LookAheadFlagOfA48kModuleAndAMissingFile) {
    LogCapture log;
    std::vector<ConfMBCL> records;
    // The list of names is optional: a caller that needs only the records passes null.
    parseMBCLConfigList(config_, block("MBCL48"), &records, nullptr);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].m_samplingRate, 48000);
    EXPECT_TRUE(records[1].m_bypassLkAhdBuffer48kMBC);
    EXPECT_TRUE(log.contains("confMBCL[1].m_bypassLkAhdBuffer48kMBC set to 1"));
    // A file that is not found still takes its place in the list, so indexes keep matching the
    // configured order. Its record has the module's rate and look-ahead flag but no bands.
    EXPECT_TRUE(log.contains("/vendor/etc/audio-algorithms/absent.json NOT FOUND"));
    EXPECT_EQ(records[1].numBands, 0u);
}

TEST_F(MbclRecords, FilterBankThrottlingAndOcclusion) {
    LogCapture log;
    ConfMultiBandFilterBank bank;
    parseMultiBandFilterBankConfig(block("FilterBankForMBL"), &bank);
    EXPECT_EQ(bank.numBands, 4u);
    // No complaint means the number of crossovers fits, three for the four bands.
    EXPECT_FALSE(log.contains("FilterBank FC must have"));
    EXPECT_TRUE(log.contains("filterBankFC3     = 5000.00 Hz"));

    std::vector<int32_t> modes;
    std::vector<float> settings;
    EXPECT_EQ(parseThrottlingLimiterSettings(block("Throttling"), &modes, &settings), 1);
    EXPECT_EQ(settings, (std::vector<float>{-1, -2, -3}));
    // As with the speaker power modes, a count that does not match gives 0 and a log line.
    EXPECT_EQ(parseThrottlingLimiterSettings(block("Throttling Bad"), &modes, &settings), 0);
    EXPECT_TRUE(log.contains("Number of speaker power modes does not match number of Limiter Settings"));
    // The USPD settings come from the same block through a parser of their own, which takes no
    // list of modes.
    EXPECT_EQ(parseUspdFblLimiterSettings(block("Throttling"), &settings), 1);
    EXPECT_TRUE(log.contains("Corresponding USPD FBL Limiter Settings ..........."));

    ConfMicOcclusionDetector occlusion;
    // The 0 does not mean that nothing was read: enableAOD is filled in even though handheld
    // detection is disabled.
    EXPECT_EQ(parseMicOcclusionDetectorConfig(block("Occlusion"), &occlusion), 0);
    EXPECT_TRUE(occlusion.enableAOD);
    EXPECT_TRUE(log.contains("HandHeld Detect is disabled"));
}

TEST_F(MbclRecords, GenericMultiBandCompressorReadsInputVolumesByChannelCount) {
    LogCapture log;
    ConfGenericMBC two;
    parseGenericMBC(block("GenericMBC2"), &two);
    EXPECT_TRUE(two.m_bypassBiQuad1);
    // m_inVol counts from zero while the configuration keys and the log count from one: index 1 is
    // "Ch2" and is logged as m_inVol2.
    EXPECT_EQ(two.m_inVol[1].count, 2) << "sized like InVol Ch1";
    EXPECT_EQ(two.m_inVol[1][0], 3.0f);
    EXPECT_EQ(two.m_inVol[1][1], 0.0f);
    EXPECT_EQ(two.m_inVol[2].count, 0) << "Ch3 is not read for two channels";
    EXPECT_EQ(two.m_compRatio[1], 4.0f);
    // The full-band stage is dumped only when it is enabled, as the six-channel record below
    // shows.
    EXPECT_FALSE(log.contains("FullBand"));
    EXPECT_TRUE(log.contains("ProcessBands1         = 1 "));
    EXPECT_TRUE(log.contains("m_coeffBiQuad2[4]        = 1.000000 "));
    EXPECT_TRUE(log.contains("m_inVol2[0]              = 3.000000 "));

    ConfGenericMBC six;
    parseGenericMBC(block("GenericMBC6"), &six);
    EXPECT_EQ(six.m_inVol[3][0], 4.0f);
    // Six channels do not include the fifth's volumes: Ch4 is read, but Ch5 is tied to a count of
    // exactly five, so the condition is an equality and not a minimum.
    EXPECT_EQ(six.m_inVol[4].count, 0) << "Ch5 only for exactly five channels";
    EXPECT_TRUE(six.fullBandLimiterEnabled);
    EXPECT_EQ(six.m_fullBandCompRatio, 3.0f);
    EXPECT_TRUE(log.contains("m_fullBandCompRatio          = 3.000000 "));
}

TEST_F(MbclRecords, CompressorLimiterV2AndMultiBandLimiter) {
    LogCapture log;
    ConfMBCompressor compressor;
    parseMBCompressor(block("MBCompressor"), &compressor);
    EXPECT_TRUE(compressor.bypass);
    EXPECT_EQ(compressor.m_outputGain[1], 4.0f);
    EXPECT_EQ(compressor.m_releaseTime[0], 9.0f);
    EXPECT_TRUE(log.contains("m_lookAheadTime = 5.000000"));

    ConfLimiterV2 limiter;
    parseLimiterV2(block("LimiterV2"), &limiter);
    EXPECT_EQ(limiter.releaseTimeMs, 30.0f);
    EXPECT_FALSE(limiter.excursionLimiterEnabled);
    // With the excursion limiter off, its biquad coefficients are not looked for, so their absence
    // is not reported.
    EXPECT_FALSE(log.contains("'BiQuad Coeff1' in node 'LimiterV2'"));
    EXPECT_TRUE(log.contains("lim 1: Channel1"));
    ConfLimiterV2 excursion;
    parseLimiterV2(block("LimiterV2 Excursion"), &excursion);
    EXPECT_EQ(excursion.excursionFullscaleMm, 3.0f);
    EXPECT_EQ(excursion.m_coeffBiQuad1.count, 5);
    // With the excursion limiter on, a missing coefficient set is logged, yet the values that were
    // found, such as the full scale and the five numbers of the first biquad, are kept.
    EXPECT_TRUE(log.contains("Failed finding tag 'BiQuad Coeff2' in node 'LimiterV2 Excursion'"));

    ConfMBLimiter mbl;
    parseMBLimiter(block("MBLimiter"), &mbl);
    EXPECT_TRUE(mbl.debugMode);
    EXPECT_EQ(mbl.m_holdTime_ms[1], 4.0f);
    EXPECT_EQ(mbl.m_releaseTime_ms[0], 5.0f);
}

}  // namespace
