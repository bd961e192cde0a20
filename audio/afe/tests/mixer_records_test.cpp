// Channel routing and scaling records.
#include "voxdsp/conf_mixer.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

class MixerRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        writeConfigFile("xover.json", R"({"Bypass":false,"NumBiquads":8,"Biquad Definitions":[]})");
        writeConfigFile("bq.json", R"({"Coefficients":[1,2,3,4,5,6]})");
        writeConfigFile("seq.json", R"({"Bypass":false,"NumBiquads":0,"Biquad Definitions":[]})");
        writeConfigFile("AFE.cfg", R"({"Algorithm Definition":{
          "Mapper":{"num_input_channels":3,"num_output_channels":2,"UseCase":["music"],"music":[[1,2,3],[4,5,6]]},
          "Mixer":{"num_input_channels":2,"num_output_channels":2,"InputGains":[0,-6],"Crossovers":["xover.json"],
                   "MixerGains":[[1,2],[3,4]],"OutputInvert":[false,true],"OutputGains":[0,-6],"OutputDelays":[1.9,2]},
          "MixerV2":{"num_input_channels":2,"num_output_channels":1,"InputGains":[-3,0],"Crossovers":[],
                   "MixerGains":[[0.5,0.25]],"OutputInvert":[true],"OutputGains":[-1],"OutputDelays":[7],
                   "MatrixDelays":[[3,4]],"BiquadFilters":[["","bq.json"]]},
          "Remapper":{"Bypass":true,"TTS_GainCompOffset_dB":1,"Music_Single_GainCompOffset_dB":2,"Music_Tuple_GainCompOffset_dB":3},
          "Speech":{"External Config":"seq.json","LeftChannelIdx":0,"RightChannelIdx":1,"LeftRightChannelBoost_dB":12,
                    "CenterChannelAvailable":true,"CenterChannelIdx":2,"CenterChannelBoost_dB":-3},
          "Battery":{"Playback FBL Threshold Update":{"Level to Thresh Curve":{"interpolation type":"cubic",
                    "inputs":[0,50,100],"outputs":[-6,-3,0]}}},
          "Trim":{"GaindB":-2.5,"Linear Ramp Factor":0.25}}})");
        ASSERT_NE(config_.parse(kAfeConfigDirectory, kAfeConfigFileName), nullptr);
        config_.locateDefinitions();
    }
};

// A row of the "music" matrix is one output and a column is one input, but the stored gains run
// over the outputs first: output j, input k sits at j + k × outputs. With two outputs, row 1,
// column 2 is index 1 + 2 × 2 = 5 and holds 6.
TEST_F(MixerRecords, ChannelMapperStoresOutputsFastest) {
    ConfChannelMapper mapper;
    parseChannelMapper(block("Mapper"), &mapper);
    ASSERT_EQ(mapper.useCaseGains.size(), 1u);
    ASSERT_EQ(mapper.useCaseGains[0].count, 6);
    EXPECT_EQ(mapper.useCaseGains[0][1 + 2 * 2], 6.0f) << "row 1, column 2";
    EXPECT_EQ(mapper.useCaseGains[0][0 + 1 * 2], 2.0f);
}

// The parser stores values ready for use. Gains in dB become linear, -6 dB giving 10^(-6/20) =
// 0.501, and an inverted output folds its sign into the gain, so output 1 holds -0.501. The
// crossover's eight biquads are divided by the two inputs, and the delay 1.9 is truncated to 1.
TEST_F(MixerRecords, MatrixMixerGainsCrossoversAndInversion) {
    LogCapture log;
    ConfMatrixMixer mixer;
    parseMatrixMixer(config_, block("Mixer"), &mixer);
    EXPECT_EQ(mixer.numBiquads, 4) << "eight biquads over two inputs";
    EXPECT_NEAR(mixer.inputGains[1], 0.501f, 0.001f);
    EXPECT_EQ(mixer.outputGains[0], 1.0f);
    EXPECT_NEAR(mixer.outputGains[1], -0.501f, 0.001f);
    EXPECT_EQ(mixer.mixerGains[1 + 1 * 2], 4.0f);
    EXPECT_EQ(mixer.outputDelays.ints()[0], 1);
    EXPECT_TRUE(log.contains("Load input gains complete"));
    EXPECT_TRUE(log.contains("PEQ External Config Name = xover.json"));
    EXPECT_TRUE(log.contains("Output Gain1: -0.501187\tOutput Delay:2"));
}

TEST_F(MixerRecords, MatrixMixerV2DelaysAndBiquadFiles) {
    LogCapture log;
    ConfMatrixMixerV2 mixer;
    // Set before the parse because the matrix delays take their frame length from the mixer, as
    // the check for 48 below shows.
    mixer.frameLength = 48;
    parseMatrixMixerV2(config_, block("MixerV2"), &mixer);
    EXPECT_EQ(mixer.inputGain.gainsDb[0], -3.0f) << "kept in dB";
    EXPECT_EQ(mixer.outputGain.invert[0], 1);
    EXPECT_EQ(mixer.outputDelay.delays.ints()[0], 7);
    ASSERT_EQ(mixer.matrixDelays.size(), 1u);
    EXPECT_EQ(mixer.matrixDelays[0].delays.ints()[1], 4);
    EXPECT_EQ(mixer.matrixDelays[0].frameLength, 48);
    ASSERT_EQ(mixer.biquads.size(), 2u);
    EXPECT_EQ(mixer.biquads[0].count, 0) << "an empty name leaves the buffer empty";
    EXPECT_EQ(mixer.biquads[1].count, 6);
    EXPECT_TRUE(log.contains("Row:0\tCol:1\tFilename: bq.json"));
    // The empty name in column 0 logs no file line, yet it still takes entry 0 of the biquads, so
    // an entry's position keeps matching its row and column.
    EXPECT_FALSE(log.contains("Col:0"));
    EXPECT_TRUE(log.contains("First few biquad coefficients of Biquad1:\t1.000000\t"));
}

TEST_F(MixerRecords, RemapperSpeechEnhancementBatteryAndSingleValues) {
    LogCapture log;
    ChannelRemapperConfig remapper;
    parseChannelRemapper(block("Remapper"), &remapper);
    EXPECT_TRUE(remapper.m_bypassChannelRemapper);
    EXPECT_EQ(remapper.m_gainCompensationOffsetMusicTuple_dB, 3.0f);

    SpeechEnhancementConfig speech;
    parseSpeechEnhancement(config_, block("Speech"), &speech, 3, 480, 48000);
    // The left/right boost of 12 is limited down to 10 and the centre boost of -3 up to 0, each
    // with a warning that names both values.
    EXPECT_EQ(speech.m_spchEnhnLeftRightContentBoost_dB, 10.0f);
    EXPECT_EQ(speech.m_spchEnhnCtrContentBoost_dB, 0.0f);
    EXPECT_EQ(speech.m_spchEnhnCenterChannelIdx, 2u);
    EXPECT_TRUE(speech.defaultEq.commonCoefficients);
    EXPECT_TRUE(log.contains("SpchEnhn Warning: The gain level for speech enhancement has been limited to 10.000000 instead of 12.000000"));
    EXPECT_TRUE(log.contains("limited to 0.000000 instead of -3.000000"));

    ConfBatteryLevelHandler battery;
    parseBatteryLevelHandler(block("Battery"), &battery);
    ASSERT_NE(battery.levelToThreshold, nullptr);
    EXPECT_EQ(battery.levelToThreshold->type, kInterpolationStep) << "an unknown type keeps step";
    EXPECT_EQ(battery.levelToThreshold->numPoints, 3);
    // The Trim block has no threshold curve. The parser then leaves the pointer null, so a reader
    // has to test it before using the curve.
    ConfBatteryLevelHandler none;
    parseBatteryLevelHandler(block("Trim"), &none);
    EXPECT_EQ(none.levelToThreshold, nullptr);

    float trim = 0, ramp = 0;
    parseOutputTrim(block("Trim"), &trim);
    parseCrossoverRamp(block("Trim"), &ramp);
    EXPECT_EQ(trim, -2.5f);
    EXPECT_EQ(ramp, 0.25f);
    EXPECT_TRUE(log.contains("Output Trim Gain = -2.500000 dB"));
}

}  // namespace
