// "asp.cfg": the hardware, pipelines and reference settings, and every
// failure named with its one message.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/deep_input.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/asp_config.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// Checks the configuration loader against a complete fixture and against copies of it with one
// spot edited. Each text is written into a temporary root and loaded by path, and the result is
// read through getConfig, which stays null until a load succeeds. A loader accepts one successful
// load and then refuses others, whereas failed loads do not use it up. Failures are recognised by
// their log lines, so the message wording is part of what is tested.
std::string fixture(const std::string &name) {
    std::ifstream in(std::string(VOXDSP_ASP_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixture with the first occurrence of `from` replaced by `to`.
std::string edited(const std::string &from, const std::string &to) {
    std::string text = fixture("asp.cfg");
    const size_t at = text.find(from);
    // A plain expectation, because gtest's fatal assertions cannot be used in a function that
    // returns a value. It catches an edit that no longer matches the fixture, which would
    // otherwise test the unedited text.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(AspConfig, LoadsEveryRecordOfTheFixture) {
    TempRoot root;
    const std::string path = root.writeFile("/vendor/etc/audio-algorithms/asp.cfg", fixture("asp.cfg"));
    AspConfig loader;
    EXPECT_EQ(loader.getConfig(), nullptr);
    ASSERT_TRUE(loader.loadConfig(path));
    const Config *config = loader.getConfig();
    ASSERT_NE(config, nullptr);

    const HwDef &hw = config->hwDef();
    EXPECT_EQ(hw.name(), "trobble");
    EXPECT_EQ(hw.mics().num(), 4u);
    EXPECT_EQ(hw.mics().sampleRate(), 16000u);
    ASSERT_TRUE(hw.mics().hasCalibration());
    EXPECT_TRUE(hw.mics().calibration().enable());
    EXPECT_EQ(hw.mics().calibration().path(), "/persist/mic_cal_");
    EXPECT_TRUE(hw.mics().calibration().hasDefaultVal());
    EXPECT_EQ(hw.mics().calibration().defaultVal(), 1000);
    ASSERT_TRUE(hw.speakers().hasCalibration());
    // Calibration can be switched off and have no path, yet still carry a default value.
    EXPECT_FALSE(hw.speakers().calibration().enable());
    EXPECT_FALSE(hw.speakers().calibration().hasPath());
    EXPECT_FLOAT_EQ(hw.speakers().calibration().defaultVal(), -3.5f);

    // The pipelines in the file are checked for presence and the remaining types for absence, so a
    // parser that reported every type as present would fail.
    for (int32_t type : {ASP_PIPELINE_ASR, ASP_PIPELINE_SPEAKER, ASP_PIPELINE_VOICE})
        EXPECT_TRUE(config->hasPipeline(type)) << type;
    for (int32_t type : {ASP_PIPELINE_MIC, ASP_PIPELINE_A2DP, ASP_PIPELINE_HDMI, ASP_PIPELINE_ERB})
        EXPECT_FALSE(config->hasPipeline(type)) << type;
    const PipelineConfig &asr = config->pipeline(ASP_PIPELINE_ASR);
    EXPECT_FALSE(asr.passthrough());
    EXPECT_EQ(asr.frameLength(), 128u);
    ASSERT_TRUE(asr.hasInput() && asr.hasReference() && asr.hasOutput());
    EXPECT_EQ(asr.input().channelCount(), 6u);
    EXPECT_EQ(asr.input().format(), ASP_AUDIO_FORMAT_PCM_16_BIT);
    EXPECT_EQ(asr.reference().format(), ASP_AUDIO_FORMAT_PCM_FLOAT);
    const PipelineConfig &speaker = config->pipeline(ASP_PIPELINE_SPEAKER);
    EXPECT_FALSE(speaker.hasReference());
    EXPECT_EQ(speaker.input().format(), ASP_AUDIO_FORMAT_PCM_32_BIT);
    const PipelineConfig &voice = config->pipeline(ASP_PIPELINE_VOICE);
    EXPECT_EQ(voice.input().format(), ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED);
    EXPECT_EQ(voice.output().format(), ASP_AUDIO_FORMAT_PCM_8_24_BIT);
    EXPECT_EQ(config->erbSettings().matchingType(), ERB_MATCHING_CORVANE);
    EXPECT_TRUE(config->erbSettings().secondarySync());
}

// Even the same path is refused the second time. The pointer comparison shows that the first
// configuration was neither replaced nor dropped, so pointers handed out earlier stay usable.
TEST(AspConfig, SecondLoadFailsAndKeepsTheFirst) {
    TempRoot root;
    const std::string path = root.writeFile("/asp.cfg", fixture("asp.cfg"));
    AspConfig loader;
    ASSERT_TRUE(loader.loadConfig(path));
    const Config *first = loader.getConfig();
    LogCapture log;
    EXPECT_FALSE(loader.loadConfig(path));
    EXPECT_TRUE(log.contains("loadConfig(): config is already loaded."));
    EXPECT_EQ(loader.getConfig(), first);
}

// Each text breaks one thing and is paired with the message of the step that must notice it.
// Removing "Frame length": 480, for example, must be reported for pipeline 3, while turning 128
// into 1.5 must be reported for pipeline 0. Names are compared with their case, so "PCMfloat" and
// "Corvane" are refused. The text "null" is valid JSON, so it gets past the document parser and
// fails only at the configuration root.
TEST(AspConfig, FailuresNameTheirStepAndLeaveNothingLoaded) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {edited("\"ERB settings\"", "\"ERB\""), "parseErbSettings(): ERB settings root is NULL"},
        {edited("\"Sample rate\": 16000,\n            \"Calibration\"", "\"Sample rate\": 32000,\n\"Calibration\""),
         "parseMics(): sample rate 32000 is not supported"},
        {edited("\"Sample rate\": 48000, \"Channel count\": 2, \"Format\": \"pcm32\"",
                "\"Sample rate\": 32000, \"Channel count\": 2, \"Format\": \"pcm32\""),
         "parseSignalConfig(): sample rate 32000 is not supported"},
        {edited("\"pcmfloat\"", "\"PCMfloat\""), "parseSignalConfig(): Format PCMfloat is not supported"},
        {edited("\"Frame length\": 480,", ""), "parsePipeline(): failed to parse Frame length for pipeline 3"},
        {edited("\"Name\": \"trobble\",", ""), "parseHwDef(): failed to parse Name"},
        {edited("\"Num\": 2,", ""), "parseSpeakers(): failed to parse Num"},
        {edited("\"Mics\"", "\"Microphones\""), "parseMics(): Mics root is NULL"},
        {edited("\"Enable\": true,", ""), "parseMicCalibration(): failed to parse Enable"},
        {edited("\"Channel count\": 6,", ""), "parseSignalConfig(): failed to parse Channel count"},
        {edited("\"Format\": \"pcm16\" },\n            \"Reference\"", "},\n\"Reference\""),
         "parseSignalConfig(): failed to parse Format"},
        {edited("\"corvane\"", "\"Corvane\""), "parseErbSettings(): ERB mathcing type Corvane is not supported"},
        {edited("\"Matching type\": \"corvane\"", "\"Secondary sync\": true"),
         "parseErbSettings(): failed to parse Matching type"},
        {edited("\"Pipelines\"", "\"Pipes\""), "parsePipelines(): Pipelines root is NULL"},
        {"null", "parseConfig(): config root is NULL"},
        // Values of the wrong kind read as missing.
        {edited("\"Num\": 4", "\"Num\": \"4\""), "parseMics(): failed to parse Num"},
        {edited("\"Num\": 4", "\"Num\": -4"), "parseMics(): failed to parse Num"},
        {edited("\"Frame length\": 128", "\"Frame length\": 1.5"),
         "parsePipeline(): failed to parse Frame length for pipeline 0"},
    };
    TempRoot root;
    for (const Case &c : cases) {
        const std::string path = root.writeFile("/asp.cfg", c.text);
        // Loader and log are new for each case, so neither a configuration nor a message from an
        // earlier case can satisfy the checks.
        AspConfig loader;
        LogCapture log;
        EXPECT_FALSE(loader.loadConfig(path)) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.dump();
        // A failure logs twice: the step that failed, and then the load as a whole.
        EXPECT_TRUE(log.contains("loadConfig(): failed to parse Config from file")) << c.message;
        EXPECT_EQ(loader.getConfig(), nullptr) << c.message;
    }
}

TEST(AspConfig, OptionalPartsMayBeLeftOut) {
    TempRoot root;
    // Only "ASR" among the pipelines; no "Default value"; no secondary sync.
    std::string text = edited(", \"Default value\": 1000", "");
    // The pipeline has a frame length and nothing else; input, reference and output are all left
    // out.
    const std::string asrOnly = R"("Pipelines": { "ASR": { "Frame length": 64 } },)";
    const size_t from = text.find("\"Pipelines\"");
    const size_t to = text.find("\"ERB settings\"");
    // Cuts from the "Pipelines" key up to the "ERB settings" key, so the fixture must keep the
    // pipelines ahead of the ERB settings. In the other order `to - from` would wrap around and
    // the rest of the text would be lost.
    text.replace(from, to - from, asrOnly);
    const size_t erb = text.find("\"corvane\"");
    // The 9 characters are the seven letters of corvane and their two quotes. Replacing the quotes
    // too lets the new text close the value and add a further key.
    text.replace(erb, 9, "\"external\", \"Secondary sync\": false");
    AspConfig loader;
    ASSERT_TRUE(loader.loadConfig(root.writeFile("/asp.cfg", text)));
    const Config *config = loader.getConfig();
    EXPECT_FALSE(config->hwDef().mics().calibration().hasDefaultVal());
    // Without a value in the file the getter answers -1, so hasDefaultVal is the way to tell a
    // missing value from a configured -1.
    EXPECT_EQ(config->hwDef().mics().calibration().defaultVal(), -1);
    EXPECT_TRUE(config->hasPipeline(ASP_PIPELINE_ASR));
    EXPECT_FALSE(config->hasPipeline(ASP_PIPELINE_SPEAKER));
    EXPECT_FALSE(config->pipeline(ASP_PIPELINE_ASR).hasInput());
    EXPECT_EQ(config->erbSettings().matchingType(), ERB_MATCHING_EXTERNAL);
    EXPECT_FALSE(config->erbSettings().secondarySync());
}

TEST(AspConfig, UnreadableFilesAndABrokenDocument) {
    TempRoot root;
    LogCapture log;
    // One loader goes through all the failures below and then a good file, which proves that none
    // of them left it marked as loaded.
    AspConfig loader;
    EXPECT_FALSE(loader.loadConfig(root.at("/missing.cfg")));
    EXPECT_TRUE(log.contains("loadConfig(): failed to open config file at " + root.at("/missing.cfg")));
    // The document ends after a key, so the file opens but does not parse, and the message differs
    // from the one for a missing file.
    EXPECT_FALSE(loader.loadConfig(root.writeFile("/broken.cfg", "{ \"Hardware Definition\": ")));
    EXPECT_TRUE(log.contains("loadConfig(): failed to parse config file to json root"));
    // Nested far past the limit: refused like any broken document.
    EXPECT_FALSE(loader.loadConfig(root.writeFile(
        "/deep.cfg", "{ \"Hardware Definition\": " + port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}")));
    // One line from the truncated document and one from the deeply nested one; the missing file
    // never reached the parser.
    EXPECT_EQ(log.count("loadConfig(): failed to parse config file to json root"), 2u);
    // A failed load leaves room for a later one.
    EXPECT_TRUE(loader.loadConfig(root.writeFile("/asp.cfg", fixture("asp.cfg"))));
}

}  // namespace
