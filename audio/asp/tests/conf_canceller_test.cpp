// Records of the echo and interference cancellers.
#include "voxdsp/conf_canceller.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

class CancellerRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        // The file holds two values, which is where the coefficient count of 2 in the interference
        // canceller test comes from. It is written before the configuration is loaded.
        writeConfigFile("fbf.txt", "0.5\n1.5\n");
        load("canceller_records.cfg");
        // The readers take these from the bank instead of the record: 256 gives the 128 bands
        // checked below (half the FFT length), and 64 is passed on as the decimation rate.
        bank_.m_fftLen = 256;
        bank_.m_deciRate = 64;
    }
    ConfDFTFilterBank bank_;
};

TEST_F(CancellerRecords, CancellerWithoutOptionalKeysGetsTheReadDefaults) {
    std::vector<ConfSBCanceler> list;
    // Resizing fills new items with marker values, -1 for integers and -8.8 for m_leakyFactor.
    // Reading then replaces some of them with real defaults, such as 1.0 for the leaky factor, so
    // the two sets of defaults must be kept apart.
    resizeCancellerList(&list, 1);
    EXPECT_EQ(list[0].m_taiLen, -1);
    EXPECT_EQ(list[0].m_leakyFactor, -8.8f);
    LogCapture log;
    ConfSBCanceler &c = list[0];
    readGenericCanceller(block("Bare Canceller"), &c);
    EXPECT_TRUE(c.enable);
    EXPECT_EQ(c.m_nRefsPerInput, 2);
    EXPECT_EQ(c.numRefsRoundRobin, -1);
    EXPECT_EQ(c.m_adaptBandLoHz, 0);
    EXPECT_EQ(c.m_adaptBandHiHz, 8000);
    EXPECT_EQ(c.m_leakyFactor, 1.0f);
    EXPECT_EQ(c.subDuplexVadFlrCountLim, 1250);
    EXPECT_EQ(c.subDuplexVadFlrAttack, 3.05e-5f);
    EXPECT_EQ(c.m_stepSizeRednScale, 1.0f);
    // The tail length and the maximum step size have no read default. Without their keys they stay
    // at the marker values, and each absence is logged.
    EXPECT_EQ(c.m_taiLen, -1);
    EXPECT_EQ(c.m_maxStepSize, -8.8f);
    EXPECT_EQ(c.m_smFactRefPwr, -1.0f);
    EXPECT_EQ(c.divFactorThd, 0.5f);
    EXPECT_EQ(c.stepSizeType, SS_DISABLED);
    EXPECT_TRUE(c.inputReferences.empty());
    EXPECT_TRUE(log.contains("---- Parse generic canceler"));
    EXPECT_TRUE(log.contains("Failed finding tag 'TailLen' in node 'Bare Canceller'"));
    EXPECT_TRUE(log.contains("Failed finding tag 'MaxStepSize' in node 'Bare Canceller'"));
    // A step size name that is present but unknown is logged as SS_UNKNOWN and read as 0. A
    // missing key gives 0 as well, but logs the getString message, as
    // CancellerKeysAndInputReferences shows.
    EXPECT_FALSE(log.contains("getString for")) << "an unknown name is not a failure";
    EXPECT_TRUE(log.contains("SS_UNKNOWN -> 0"));
    EXPECT_TRUE(log.contains("no input ref info array (AEC)"));
}

TEST_F(CancellerRecords, CancellerKeysAndInputReferences) {
    LogCapture log;
    ConfSBCanceler c;
    readGenericCanceller(block("Full Canceller"), &c);
    EXPECT_FALSE(c.enable);
    EXPECT_EQ(c.m_nRefsPerInput, 3);
    EXPECT_EQ(c.m_taiLen, 40);
    EXPECT_EQ(c.m_maxStepSize, 0.75f);
    EXPECT_EQ(c.subDuplexVadFlrCountLim, 99);
    EXPECT_EQ(c.subDuplexVadMinNoiseReduction, 0.5f);
    EXPECT_EQ(c.stepSizeType, SS_ABF_ORIGINAL);
    ASSERT_EQ(c.inputReferences.size(), 2u);
    EXPECT_EQ(c.inputReferences[0].count, 2);
    EXPECT_EQ(c.inputReferences[0].ints()[1], 1);
    EXPECT_EQ(c.inputReferences[1].ints()[0], 2);
    EXPECT_TRUE(log.contains("input ref info ArraySize = 2"));
    EXPECT_TRUE(log.contains("0 1 "));

    LogCapture missing;
    ConfSBCanceler noType;
    // The Motion block serves here as a node without a stepSizeType key.
    readGenericCanceller(block("Motion"), &noType);
    EXPECT_TRUE(missing.contains("getString for stepSizeType on node Motion failed!"));
    EXPECT_EQ(noType.stepSizeType, 0);
}

TEST_F(CancellerRecords, AecTakesCallerValuesAndRoundRobin) {
    LogCapture log;
    ConfSBAEC aec;
    // The inputs (3), references (2) and bank values come from the caller, the tuning values from
    // the block.
    readSbAec(config_, 3, 2, 16000, bank_, block("AEC"), &aec);
    EXPECT_TRUE(aec.m_bypass);
    EXPECT_EQ(aec.m_stepSizeErrorScale, 0.5f);
    EXPECT_EQ(aec.m_refSigEnThresh, 0.001f);
    EXPECT_TRUE(aec.m_enableVSS);
    EXPECT_EQ(aec.m_ord2toOrd1RatioPercent, 30);
    EXPECT_EQ(aec.m_taiLen, 24);
    EXPECT_EQ(aec.m_nInputs, 3);
    EXPECT_EQ(aec.m_nInputsToAdapt, 3);
    EXPECT_EQ(aec.m_nRefs, 2);
    EXPECT_EQ(aec.m_nBands, 128);
    EXPECT_EQ(aec.m_deciRate, 64);
    EXPECT_EQ(aec.m_enableRoundRobin, 1);
    // Round robin is on, yet the number of references per round keeps its -1.
    EXPECT_EQ(aec.numRefsRoundRobin, -1);
    EXPECT_EQ(aec.m_rvssDeltaMin, 0.2f);
    EXPECT_EQ(aec.m_rvssDeltaInit, 10.0f);
    // The list of adapted inputs has its own count: it holds 2 items while m_nInputsToAdapt stays
    // at the caller's 3.
    ASSERT_EQ(aec.adaptedInputs.count, 2);
    EXPECT_EQ(aec.adaptedInputs.ints()[1], 2);
    ASSERT_EQ(aec.cancellers.size(), 1u);
    EXPECT_EQ(aec.cancellers[0].stepSizeType, SS_AEC_ORIGINAL);
    EXPECT_TRUE(log.contains("nAdaptedInputs = 2"));
    EXPECT_TRUE(log.contains("ConfSBAEC:"));
    EXPECT_TRUE(log.contains("ConfSBCanceler #0:"));
    EXPECT_TRUE(log.contains("    m_adaptBandHiHz"));
    // The AEC block is complete, so a key newly read as mandatory would fail here until the
    // configuration has it.
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(CancellerRecords, SerialAecReadsNumAecsItemsAndKeepsInitialValuesWithoutOne) {
    LogCapture log;
    ConfSerialAEC serial;
    readSerialAec(config_, 4, 2, 16000, bank_, block("Serial"), &serial);
    // NumAECs decides, not the number of configurations: three are present and two are read.
    ASSERT_EQ(serial.aecs.size(), 2u);
    EXPECT_EQ(serial.aecs[0]->m_taiLen, 10);
    EXPECT_EQ(serial.aecs[1]->m_taiLen, 20);
    EXPECT_EQ(serial.aecs[1]->m_nRefs, 2);
    // The caller passes 4 inputs, but the microphone list of this canceller takes precedence.
    EXPECT_EQ(serial.aecs[1]->m_nInputs, 3) << "the count of MicIndices";
    EXPECT_EQ(serial.refIndexes[1].ints()[0], 1);
    EXPECT_TRUE(log.contains("Serial AEC: NumAECs: 2 \t NumAECConfigs:3"));
    EXPECT_TRUE(log.contains("Serial AEC: Mic Channel2, Mic Index:2"));
    EXPECT_TRUE(log.contains("Serial AEC1: Ref1 = 0"));
    EXPECT_TRUE(log.contains("SerialAEC: AEC_1"));

    ConfSerialAEC shortList;
    readSerialAec(config_, 4, 2, 16000, bank_, block("Serial Short"), &shortList);
    // Two cancellers are created although the second has no configuration of its own. It still
    // gets the reference count from the caller, while the values that a block would supply keep
    // their markers.
    ASSERT_EQ(shortList.aecs.size(), 2u);
    EXPECT_EQ(shortList.aecs[1]->m_taiLen, -1);
    EXPECT_EQ(shortList.aecs[1]->m_nRefs, 2);
    EXPECT_EQ(shortList.aecs[1]->m_stepSizeErrorScale, -8.8f);
}

TEST_F(CancellerRecords, ResidualReferenceCanceller) {
    LogCapture log;
    ConfRRCAEC rrc;
    readRrcAec(config_, 4, 2, 16000, bank_, block("RRC"), &rrc);
    EXPECT_EQ(rrc.adaptBandHiHz, 4000);
    EXPECT_EQ(rrc.firstTailLength, 16);
    ASSERT_NE(rrc.rrcAec, nullptr);
    EXPECT_EQ(rrc.rrcAec->m_taiLen, 8);
    // The inner canceller works on a single input, whatever the 4 passed by the caller.
    EXPECT_EQ(rrc.rrcAec->m_nInputs, 1);
    EXPECT_EQ(rrc.rrcDelay, 12);
    EXPECT_TRUE(rrc.enableRoundRobin);
    EXPECT_EQ(rrc.deciRate, 64);
    EXPECT_TRUE(log.contains("RRC Delay: 12"));
    EXPECT_TRUE(log.contains("Enable Round Robin: 1"));
}

TEST_F(CancellerRecords, InterferenceCancellerAndBeamFormerUseTheNamedFixedBeamFormer) {
    ConfSBAIC aic;
    AlignedBuffer aicCoefs;
    readSbAic(config_, 4, 16000, bank_, block("AIC"), &aic, &aicCoefs);
    // The 4 passed in becomes m_nInputsToAdapt, while inputs and references are both 6.
    EXPECT_EQ(aic.m_nInputs, 6);
    EXPECT_EQ(aic.m_nRefs, 6);
    EXPECT_EQ(aic.m_nInputsToAdapt, 4);
    EXPECT_EQ(aic.m_stepSizeErrorScale, 0.3f);
    // The record does not own its coefficients but points into aicCoefs, so that buffer has to
    // outlive the use of m_coefs.
    EXPECT_EQ(aic.m_coefs, aicCoefs.floats());
    EXPECT_EQ(aicCoefs.count, 2);
    EXPECT_EQ(aic.m_nCoefs, 2);
    ASSERT_EQ(aic.cancellers.size(), 2u);
    EXPECT_EQ(aic.cancellers[1].m_taiLen, 6);
    EXPECT_TRUE(aic.m_useVariableLeakyFactorANC);

    ConfSBABF abf;
    // A value set beforehand shows that the reader leaves the field alone; a default written by
    // the reader would replace the 7.
    abf.m_stepSizeErrorScale = 7.0f;
    AlignedBuffer abfCoefs;
    LogCapture log;
    readSbAbf(config_, 4, 16000, bank_, block("ABF"), &abf, &abfCoefs);
    EXPECT_EQ(abf.m_stepSizeErrorScale, 7.0f) << "the ABF does not read it";
    EXPECT_EQ(abf.m_nRefs, 0);
    EXPECT_EQ(abf.m_nInputs, 6);
    EXPECT_EQ(abf.m_minSNR, -5.0f);
    EXPECT_TRUE(abf.m_enableVSS);
    EXPECT_EQ(abf.m_nBands, 128);
    EXPECT_TRUE(log.contains("ConfSBABF:"));
}

TEST_F(CancellerRecords, SecondGenerationCancellersAndMotion) {
    ConfAecV2 aec;
    readAecV2(config_, 4, 2, 16000, bank_, block("AEC_V2"), &aec);
    EXPECT_EQ(aec.tailLength, 100);
    EXPECT_EQ(aec.errStopFreq, 4000.0f);
    EXPECT_EQ(aec.activeRefsOxa, 1);
    EXPECT_EQ(aec.fftLen, 256);

    ConfAraV2 ara;
    readAraV2(config_, 8, 16000, bank_, block("ARA_V2"), &ara);
    EXPECT_EQ(ara.numBeams, 8);
    EXPECT_EQ(ara.tailBluetooth, 40);
    EXPECT_EQ(ara.mergeIndexes[kAraInternal].ints()[1], 5);
    EXPECT_EQ(ara.mergeIndexes[kAraOxa].ints()[0], 4);
    // The count is 1 although the item itself is missing, so a 0 here need not have been written
    // in the configuration.
    EXPECT_EQ(ara.mergeIndexes[kAraBluetooth].count, 1);
    EXPECT_EQ(ara.mergeIndexes[kAraBluetooth].ints()[0], 0) << "missing items read as 0";
    EXPECT_EQ(ara.targetToRef[kAraInternal].at(1, 0), 3);
    EXPECT_EQ(ara.targetToRef[kAraBluetooth].at(0, 0), 3);

    LogCapture log;
    // Motion settings need neither the bank nor the sample rate, only their own block, and the
    // value read is also logged.
    ConfMotionInfo motion;
    readMotionInfo(block("Motion"), &motion);
    EXPECT_EQ(motion.m_compensationen, 1);
    EXPECT_TRUE(log.contains("m_compensationen               = 1"));
}

}  // namespace
