#include <gtest/gtest.h>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/interaction/AudioStreamController.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {
namespace {

using Descriptions = std::vector<AudioStreamFormat::ChannelDescription>;

AudioStreamFormat threeChannelInput() {
    AudioStreamFormat input;
    input.numChannels = 3;
    input.channelDescriptions = {{0, 0}, {1, 1}, {1, 3}};
    return input;
}

std::string modeProperty() { return util::System::getProperty(AudioStreamController::MODE_PROPERTY, "unset"); }

class AudioStreamControllerTest : public ::testing::Test {
protected:
    port::testing::TempRoot root{"asc"};
    port::testing::LogCapture log;
};

TEST_F(AudioStreamControllerTest, OneControllerWhileSomeoneHoldsIt) {
    auto first = AudioStreamController::getInstance();
    EXPECT_EQ(AudioStreamController::getInstance(), first);
    first->setInputFormat(threeChannelInput());
    first.reset();
    // A fresh one: the defaults again.
    auto second = AudioStreamController::getInstance();
    EXPECT_EQ(second->getNumChannels(AudioStreamController::INPUT_FORMAT), 1u);
    EXPECT_EQ(second->getFormat(AudioStreamController::OUTPUT_FORMAT).encoding, AudioStreamFormat::Encoding::OPUS);
    EXPECT_EQ(second->getMultichannelASRMode(), 0);
}

TEST_F(AudioStreamControllerTest, ModeChangesNeedTheInputsChannelsAndArePublished) {
    AudioStreamController controller;
    EXPECT_TRUE(controller.setMultichannelASRMode(0));  // already: the property is left alone
    EXPECT_EQ(modeProperty(), "unset");
    EXPECT_TRUE(log.contains("MulchannelASR already =MC_ASR_MODE_32Kbps"));

    // The default input has only the speech channel.
    EXPECT_FALSE(controller.setMultichannelASRMode(1));
    EXPECT_TRUE(log.contains("Channel needed for output not present in Input Channel List"));
    EXPECT_TRUE(log.contains("reason=Input Channels does not support new mode"));
    EXPECT_FALSE(controller.setMultichannelASRMode(-1));
    EXPECT_EQ(controller.getMultichannelASRMode(), 0);
    EXPECT_EQ(modeProperty(), "unset");

    controller.setInputFormat(threeChannelInput());
    ASSERT_TRUE(controller.setMultichannelASRMode(1));
    EXPECT_EQ(modeProperty(), "1");
    const AudioStreamFormat output = controller.getFormat(AudioStreamController::OUTPUT_FORMAT);
    EXPECT_EQ(output.channelDescriptions, (Descriptions{{0, 0}, {1, 1}, {1, 3}}));
    EXPECT_EQ(output.numChannels, 3u);
    EXPECT_EQ(output.encoding, AudioStreamFormat::Encoding::OPUS);

    // A locale without multichannel support takes the default output; the
    // mode stays.
    EXPECT_TRUE(controller.handleLocaleUpdated({"en-GB"}));
    EXPECT_EQ(controller.getFormat(1), AudioStreamFormat::defaultFormat(AudioStreamFormat::Encoding::OPUS));
    EXPECT_EQ(controller.getMultichannelASRMode(), 1);
    EXPECT_TRUE(controller.handleLocaleUpdated({"fr-FR"}));
    EXPECT_TRUE(log.contains("No change in locale supported"));
    EXPECT_TRUE(controller.handleLocaleUpdated({"en-US"}));
    EXPECT_EQ(controller.getFormat(1).numChannels, 3u);
}

TEST_F(AudioStreamControllerTest, OnlyASingleUsEnglishLocaleIsSupported) {
    struct Row {
        std::vector<std::string> locales;
        bool supported;
        std::string logged;
    };
    const std::vector<Row> rows = {
        {{"en-US"}, true, ""},
        {{"en-GB"}, false, "locales=en-GB"},
        {{"en-US", "de-DE"}, false, "reason=Multiple Locales"},
        {{}, false, "Locale size lesser than 1"},
    };
    for (const Row& row : rows) {
        log.clear();
        EXPECT_EQ(AudioStreamController::isLocaleSupported(row.locales), row.supported) << row.logged;
        if (!row.logged.empty()) EXPECT_TRUE(log.contains(row.logged)) << log.dump();
    }
}

TEST_F(AudioStreamControllerTest, ChannelDataOfInterleavedFrames) {
    const int16_t frames[] = {1, 2, 3, 4, 5, 6};  // two frames of three channels
    const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
    std::vector<uint8_t> out{9};
    ASSERT_TRUE(AudioStreamController::getNthChannelData(bytes, 2, out, 2, 3));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(int16_t(out[0] | out[1] << 8), 3);
    EXPECT_EQ(int16_t(out[2] | out[3] << 8), 6);
    EXPECT_TRUE(AudioStreamController::getNthChannelData(bytes, 0, out, 0, 3));
    EXPECT_TRUE(out.empty());

    EXPECT_FALSE(AudioStreamController::getNthChannelData(bytes, 2, out, 3, 3));
    EXPECT_TRUE(log.contains("InvalidChannelIdx=3"));
    EXPECT_FALSE(AudioStreamController::getNthChannelData(nullptr, 2, out, 0, 3));
    EXPECT_TRUE(log.contains("nullBuffer"));
}

TEST_F(AudioStreamControllerTest, InputPositionsOfTheOutputsChannels) {
    AudioStreamFormat output;
    output.channelDescriptions = {{1, 3}, {0, 0}};
    EXPECT_EQ(AudioStreamFormat::getInputChannelIdx(threeChannelInput(), output), (std::vector<size_t>{2, 0}));
    output.channelDescriptions = {{1, 2}};
    EXPECT_TRUE(AudioStreamFormat::getInputChannelIdx(threeChannelInput(), output).empty());
    EXPECT_EQ(AudioStreamController::modeToString(7), "INVALID_ASR_MODE");
    EXPECT_TRUE(AudioStreamController::getChannelDescriptions(7).empty());
    EXPECT_TRUE(log.contains("InvalidMultichannelASRMode=INVALID_ASR_MODE"));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane

#include "vantor/interaction/AudioStreamControllerHelper.h"

namespace corvane {
namespace vantorApp {
namespace {

TEST(AudioStreamControllerHelperTest, EngineFormatOfACaptureFormat) {
    port::testing::LogCapture log;
    AudioStreamFormat format;
    format.numChannels = 3;
    format.channelDescriptions = {{0, 0}, {1, 1}, {7, 3}};
    RavixMultichannelAudioFormat record;
    record.first = 99;
    ASSERT_TRUE(AudioStreamControllerHelper::getRavixMultiChannelFormat(format, &record));
    EXPECT_EQ(record.first, 0u);
    EXPECT_EQ(record.sampleRateHz, 16000u);
    EXPECT_EQ(record.bitsPerSample, 16u);
    EXPECT_EQ(record.numChannels, 3u);
    EXPECT_EQ(record.channelTypes[0], 0u);
    EXPECT_EQ(record.channelTypes[1], 1u);
    EXPECT_EQ(record.channelTypes[2], 4u);  // capped
    EXPECT_EQ(record.channelTypes[3], 0u);

    const RavixMultichannelAudioFormat untouched = record;
    format.encoding = AudioStreamFormat::Encoding::OPUS;
    EXPECT_FALSE(AudioStreamControllerHelper::getRavixMultiChannelFormat(format, &record));
    EXPECT_TRUE(log.contains("EncodingMode=OPUS"));
    format.encoding = AudioStreamFormat::Encoding::PCM;
    format.numChannels = 33;
    EXPECT_FALSE(AudioStreamControllerHelper::getRavixMultiChannelFormat(format, &record));
    EXPECT_TRUE(log.contains("numChannels=33"));
    EXPECT_EQ(record.numChannels, untouched.numChannels);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
