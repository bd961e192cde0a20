#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Fakes.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/SharedDataStream.h"
#include "clientsdk/core/Directive.h"
#include "port/testing/log_capture.h"
#include "vantor/app/DeviceLocalPairClient.h"

using namespace orlinClientSDK;
using corvane::vantorApp::DeviceLocalPairClient;
using port::testing::LogCapture;
using AudioProvider = capabilityAgents::aip::AudioProvider;
using Stream = AudioProvider::AudioInputStream;

namespace {

/* A real audio input processor: what it refuses shows which provider the
 * client handed it. */
class DeviceLocalPairClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto connection = std::make_shared<clientsdk_core_tests::FakeConnectionManager>();
        auto exceptions =
            qvxCommon::qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(connection);
        processor_ = capabilityAgents::aip::AudioInputProcessor::create(
            qvxCommon::qvx::DirectiveSequencer::create(exceptions), connection,
            std::make_shared<clientsdk_core_tests::AnsweringContextManager>(), nullptr, nullptr, exceptions, nullptr);
        ASSERT_TRUE(processor_);
        const size_t size = Stream::calculateBufferSize(1024, 2, 2);
        memory_.resize(size);
        stream_ = Stream::create(std::make_shared<qvx_core::sds::Buffer>(size, memory_.data()), 2, 2, 2);
        ASSERT_TRUE(stream_);
    }
    void TearDown() override {
        if (processor_) processor_->shutdown();
    }
    std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> processor_;
    std::vector<uint8_t> memory_;
    std::shared_ptr<Stream> stream_;
};

TEST_F(DeviceLocalPairClientTest, RefusesUntilTheProviderIsGiven) {
    auto client = DeviceLocalPairClient::create();
    client->setAudioInputProcessor(processor_);
    LogCapture log;
    EXPECT_FALSE(client->requestToOpenMic("paired-device"));
    EXPECT_TRUE(log.containsAll({"requestToOpenMic", "Failed, speechRecognize not init"})) << log.dump();
    EXPECT_FALSE(log.contains("recognizeFailed")) << "the processor was not asked";
}

TEST_F(DeviceLocalPairClientTest, RequestsReachTheProcessorWithTheLatestProvider) {
    auto client = DeviceLocalPairClient::create();
    client->setAudioInputProcessor(processor_);
    LogCapture log;
    // The setter takes the provider unchecked, an empty one too.
    client->setAudioProvider(AudioProvider::null());
    EXPECT_TRUE(client->requestToOpenMic("paired-device"));
    EXPECT_TRUE(log.waitForAll({"recognizeFailed", "nullAudioStream"})) << log.dump();

    // A second provider replaces the whole record: its stream and format.
    qvxCommon::utils::AudioFormat format;
    format.encoding = qvxCommon::utils::AudioFormat::Encoding::OPUS;
    format.sampleRateHz = 16000;
    format.sampleSizeInBits = 16;
    format.numChannels = 1;
    client->setAudioProvider(AudioProvider(stream_, format, capabilityAgents::aip::ASRProfile::NEAR_FIELD, true, true,
                                           false));
    log.clear();
    EXPECT_TRUE(client->requestToOpenMic("paired-device"));
    EXPECT_TRUE(log.waitForAll({"recognizeFailed", "unsupportedEncoding"})) << log.dump();

    // Clearing the processor makes requests fail instead of crashing.
    client->setAudioInputProcessor(nullptr);
    EXPECT_FALSE(client->requestToOpenMic("paired-device"));
    EXPECT_TRUE(log.contains("no audio input processor")) << log.dump();
}

}  // namespace
