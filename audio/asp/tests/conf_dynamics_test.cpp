// Records of the dereverberator, noise reducers, comfort noise and gain blocks.
#include "voxdsp/conf_dynamics.h"

#include <gtest/gtest.h>

#include "record_fixture.h"
#include "ujo_log.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Fixture that loads one record file. Unlike the fixtures for filters and networks, it has no side
// files to write first.
class DynamicsRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override { load("dynamics_records.cfg"); }
};

TEST_F(DynamicsRecords, CdrDereverberator) {
    LogCapture log;
    CdrDereverberatorConfig cdr;
    // The block's name is logged as the dereverberator type, and the next test shows that an
    // unknown name ends the process before any key is read.
    readCdrDereverberator(block("CDR Dereverberator"), &cdr);
    EXPECT_EQ(cdr.forgettingFactorInc, 0.01f);
    EXPECT_EQ(cdr.minCDRDB, -20.0f);
    EXPECT_EQ(cdr.gainLowCDR, 0.6f);
    EXPECT_EQ(cdr.regularizer, 0.7f);
    EXPECT_EQ(cdr.mic1, 2);
    EXPECT_EQ(cdr.numBand, 129);
    EXPECT_TRUE(cdr.spectralSmooth);
    EXPECT_FALSE(cdr.regularize);
    EXPECT_TRUE(cdr.disableDerFE);
    EXPECT_TRUE(log.contains("DER type = CDR Dereverberator"));
    EXPECT_TRUE(log.contains("CDR dereverberator struct content:"));
    // No missing tag may be logged, so the block holds all the keys the reader insists on. The
    // whole log is printed if this fails.
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

// The library starts a worker thread when it loads, so the process-ending
// read runs in a freshly executed copy of this program (a forked child could
// inherit a lock the worker held).
TEST_F(DynamicsRecords, UnknownDereverberatorEndsTheProcessWithStatus0) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The pattern below is matched against stderr, so the child must log at a level that includes
    // both the type line and the error.
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    const JsonNode *node = block("Other Dereverberator");
    // The error is the last line: the process ends before reading the record
    // (no "CDR dereverberator struct content").
    EXPECT_EXIT(
        {
            CdrDereverberatorConfig cdr;
            readCdrDereverberator(node, &cdr);
            std::exit(99);
        },
        ::testing::ExitedWithCode(0),
        "DER type = Other Dereverberator\n.*Error: Unknown Dereverberator Type[^\n]*\n$");
    ujoLog_setLevel(-1);
}

TEST_F(DynamicsRecords, NoiseReductorDefaultsAndWarnings) {
    LogCapture log;
    NoiseReductorConfig nr;
    const char *type = nullptr;
    // The reader fills the record and also hands back the block's name through the last argument.
    readNoiseReductor(block("Recursive NR"), &nr, &type);
    EXPECT_STREQ(type, "Recursive NR");
    EXPECT_EQ(nr.filterWidth, 3);
    EXPECT_EQ(nr.initMag, 0.8f);
    // The pedestal of 0 and the ERLE threshold of 15.85 are defaults for keys the block leaves
    // out. They are announced by WARNING lines instead of "Failed finding tag", which is why the
    // count below can be zero.
    EXPECT_EQ(nr.noiseMagnPedestal, 0.0f);
    EXPECT_EQ(nr.erleThreshold, 15.85f);
    EXPECT_EQ(nr.derNoiseAdapt, 0.999f);
    EXPECT_EQ(nr.derNoiseEstimateMin, 1e-6f);
    EXPECT_EQ(nr.snrCalibFactor, 4.0f);
    EXPECT_EQ(nr.derInitFrame, 7);
    EXPECT_TRUE(log.contains("WARNING: Using Default Noise Floor Pedestal. Update AFE.cfg"));
    EXPECT_TRUE(log.contains("WARNING: Using Default ERLE threshold. Must update AFE.cfg"));
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(DynamicsRecords, ReceiveNoiseReductionComfortNoiseAndAttenuators) {
    RxFullbandNrConfig rx;
    readRxFullbandNr(block("RxNR"), &rx);
    EXPECT_TRUE(rx.bypass);
    EXPECT_EQ(rx.d, 64);
    EXPECT_EQ(rx.vadHangover, 5);
    EXPECT_EQ(rx.maxSnr, 30) << "truncated to an integer";
    EXPECT_EQ(rx.snrSmooth, 0.95f);

    LogCapture log;
    CngConfig cng;
    const char *type = nullptr;
    readCng(block("Cng White"), &cng, &type);
    EXPECT_STREQ(type, "Cng White");
    EXPECT_EQ(cng.numChannels, 2);
    EXPECT_EQ(cng.noiseBias, -90.0f);
    EXPECT_EQ(cng.excludeTopNBands, 3);
    EXPECT_TRUE(log.contains("cng type = Cng White"));

    AdlaConfig adla;
    // The sampling rate is the caller's to set. The reader leaves it alone, so 48000 must still be
    // there afterwards.
    adla.samplingRate = 48000;
    readAdla(block("Adla"), &adla);
    EXPECT_EQ(adla.samplingRate, 48000);
    EXPECT_EQ(adla.volumeIndexThreshold, 4);

    // Emptying the capture limits the count at the end of this test to lines from the read that
    // follows.
    log.clear();
    AfrConfig afr;
    // Bypass is set to true beforehand to show that this reader keeps the caller's value when the
    // key is absent. The subband gain control in the next test behaves differently and resets it
    // to false.
    afr.bypass = true;
    readAfr(block("AFR Empty"), &afr);
    EXPECT_TRUE(afr.bypass);
    // From here on the values are the defaults of an empty block, for example 16 for
    // halfSizeSbGroups and 0.0625 for sbEnvelopeDecay.
    EXPECT_EQ(afr.halfSizeSbGroups, 16);
    EXPECT_EQ(afr.maxEnvDiff, 6.0f);
    EXPECT_EQ(afr.minSbEnvAmpl, 0.1f);
    EXPECT_EQ(afr.attenuationRampDown, 31);
    EXPECT_EQ(afr.sbEnvelopeAttack, 1.0f);
    EXPECT_EQ(afr.sbEnvelopeDecay, 0.0625f);
    EXPECT_EQ(afr.sbAttenuation, 0.05f);
    EXPECT_EQ(log.count("in node 'AFR Empty'"), 8u) << log.dump();
}

TEST_F(DynamicsRecords, GainControlTypeAndSubbandAgc) {
    // One variable serves all three reads, so each read must overwrite the result of the one
    // before.
    int32_t type = -1;
    readAgcType(block("FB Automatic Gain Control"), &type);
    EXPECT_EQ(type, kAgcFullband);
    readAgcType(block("Automatic Gain Control"), &type);
    EXPECT_EQ(type, kAgcSubband);
    readAgcType(block("Tx AGC"), &type);
    // The refusal applies only to this lookup: readFullbandAgc still reads the same block in a
    // later test.
    EXPECT_EQ(type, kAgcRefused);

    SubbandAgcConfig agc;
    // Starting from true makes the check below meaningful, since a reader that skipped the absent
    // key would leave true behind.
    agc.bypass = true;
    readSubbandAgc(block("Automatic Gain Control"), &agc);
    EXPECT_FALSE(agc.bypass) << "absent Bypass is false";
    EXPECT_EQ(agc.numRefFrame, 3);
    EXPECT_EQ(agc.snrCountThLevel2, 3);
    EXPECT_EQ(agc.inputAdaptFactor, 0.1f);
    EXPECT_EQ(agc.guardBanddB, 6.0f);
    EXPECT_EQ(agc.agcResLimitSbGainSbGainTh, 0.5f);
    EXPECT_TRUE(agc.agcResSoftThEnabled);
}

TEST_F(DynamicsRecords, FullbandAgcCompressorOrLimiterAndVolumeTable) {
    LogCapture log;
    AGCConfig rx;
    // This block turns the compressor on. The reader then does not ask for the limiter threshold
    // fblThreshdB, so its absence is not logged.
    readFullbandAgc(block("FB Automatic Gain Control"), &rx);
    EXPECT_TRUE(rx.compressorEnabled);
    EXPECT_EQ(rx.m_compressorRatio, 4.0f);
    EXPECT_EQ(rx.m_NoiseMindB, -90.0f);
    EXPECT_EQ(rx.m_targetLevel, -26.0f);
    // The table has four entries although the block gives two. Index 1 is the last value given,
    // -20, and index 3 shows the zero used as filling.
    ASSERT_EQ(rx.voiceCallVolTable.count, 4);
    EXPECT_EQ(rx.voiceCallVolTable[1], -20.0f);
    EXPECT_EQ(rx.voiceCallVolTable[3], 0.0f);
    EXPECT_TRUE(log.contains("VolTab_Voip: We need 4 coefficients but config has 2"));
    EXPECT_TRUE(log.contains("3: 0.000000"));
    EXPECT_FALSE(log.contains("Failed finding tag 'fblThreshdB'"));
    EXPECT_TRUE(log.contains("Full AGCConfig struct content:"));

    // The checks below want some lines to be absent, and lines left from the compressor read could
    // make them fail.
    log.clear();
    AGCConfig tx;
    // With the compressor off, the reader looks for fblThreshdB and logs that it is missing. It
    // prints neither the compressor decay nor the length of the volume table.
    readFullbandAgc(block("Tx AGC"), &tx);
    EXPECT_FALSE(tx.compressorEnabled);
    EXPECT_EQ(tx.m_compressorAttack, 0.0f);
    EXPECT_TRUE(log.contains("Failed finding tag 'fblThreshdB' in node 'Tx AGC'"));
    EXPECT_FALSE(log.contains("compressorDecay"));
    EXPECT_FALSE(log.contains("lengthVolTable"));
    EXPECT_TRUE(log.contains("WARNING: Using Default Noise Gain Decay during RES. Update AFE.cfg to change this."));

    AGCConfig none;
    // A block written for another reader leaves m_compressorAttack at -1, whereas Tx AGC gave 0.
    // The two cases differ in this value even though compressorEnabled is false in both.
    readFullbandAgc(block("Adla"), &none);
    EXPECT_EQ(none.m_compressorAttack, -1.0f);
    EXPECT_FALSE(none.compressorEnabled);
}

TEST_F(DynamicsRecords, GainRampUpAndItsRebootSet) {
    LogCapture log;
    GainRampUpConfig ramp;
    // One read fills two sets of values, the normal ramp and the one for the first call after a
    // reboot.
    readGainRampUp(block("Ramp"), &ramp);
    EXPECT_EQ(ramp.m_alphaTimeMs, 50.0f);
    EXPECT_EQ(ramp.m_rampMode, 1);
    EXPECT_EQ(ramp.rebootAlphaTimeMs, 50.0f);
    EXPECT_EQ(ramp.m_rebootGainInitdB, -60.0f);
    EXPECT_EQ(ramp.rebootRampMode, 1);
    EXPECT_TRUE(log.contains("GainRampUpConfig for first call after reboot:"));
    GainRampUpConfig odd;
    // Here the normal mode is 0 while the reboot mode is 1, so the reboot mode is not a plain copy
    // of the normal one.
    readGainRampUp(block("Ramp Odd"), &odd);
    EXPECT_EQ(odd.m_rampMode, 0);
    EXPECT_EQ(odd.rebootRampMode, 1);
}

}  // namespace
