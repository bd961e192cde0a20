/*
 * Checks the MultichannelASRMode property that a MultichannelConfigurer offers to other processes
 * over VIPC, and how mode, capability and locales act on the controller's output channels. The
 * fixture starts the server and gives the controller a three-channel input. One test drives the
 * property from a peer process by text lines; another changes the locale list and sends an event,
 * after which the output switches between three channels and one.
 */
#include <gtest/gtest.h>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "vantor/interaction/MultichannelConfigurer.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;

// The test changes the list while an event may have it read on another thread, so both accessors
// take the lock and the reader gets a copy.
class Locales : public LocalesProvider {
public:
    explicit Locales(std::vector<std::string> locales) : m_locales(std::move(locales)) {}
    std::vector<std::string> getLocales() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_locales;
    }
    void set(std::vector<std::string> locales) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_locales = std::move(locales);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_locales;
};

class MultichannelConfigurerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("/dev/vipc");
        // The switch outlives a test, so it is cleared here and again in TearDown; otherwise a
        // test that turned it on would change the next one's start.
        setMultichannelASRSupportedForTest(false);
        wrapper = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(wrapper && wrapper->initServer(10));
        AudioStreamFormat input;
        input.numChannels = 3;
        input.channelDescriptions = {{0, 0}, {1, 1}, {1, 3}};
        controller->setInputFormat(input);
    }
    void TearDown() override { setMultichannelASRSupportedForTest(false); }

    std::string ask(port::testing::Process& peer, const std::string& line) {
        std::string answer;
        // A peer that is gone yields a text of its own, which cannot pass for the peer's "fail"
        // reply.
        if (!peer.writeLine(line) || !peer.readLine(answer)) return "no answer";
        return answer;
    }

    port::testing::TempRoot root{"mcc"};
    port::testing::LogCapture log;
    std::shared_ptr<util::VipcWrapper> wrapper;
    std::shared_ptr<AudioStreamController> controller = std::make_shared<AudioStreamController>();
    std::shared_ptr<Locales> locales = std::make_shared<Locales>(std::vector<std::string>{"en-US"});
};

TEST_F(MultichannelConfigurerTest, CreationNeedsEveryInput) {
    EXPECT_FALSE(MultichannelConfigurer::create(nullptr, controller, locales));
    EXPECT_TRUE(log.contains("createFailed=nullVipcWrapper"));
    EXPECT_FALSE(MultichannelConfigurer::create(wrapper, nullptr, locales));
    EXPECT_TRUE(log.contains("createFailed=nullAudioStreamController"));
    EXPECT_FALSE(MultichannelConfigurer::create(wrapper, controller, nullptr));
    EXPECT_TRUE(log.contains("createFailed=nullLocaleRequestor"));

    // Held in a variable because the property name stays taken only while the object lives.
    auto first = MultichannelConfigurer::create(wrapper, controller, locales);
    ASSERT_TRUE(first);
    EXPECT_FALSE(MultichannelConfigurer::create(wrapper, controller, locales));  // the name is taken
    EXPECT_TRUE(log.contains("Failed to create VIPC MultichannelASR prop"));
    first.reset();
    EXPECT_TRUE(MultichannelConfigurer::create(wrapper, controller, locales));  // given back with the first
}

TEST_F(MultichannelConfigurerTest, PeersReadTheModeAndWritesAreRefusedWithoutTheCapability) {
    auto configurer = MultichannelConfigurer::create(wrapper, controller, locales);
    ASSERT_TRUE(configurer);
    port::testing::Process peer({VC_VIPC_PEER});
    ASSERT_EQ(peer.waitLine("READY"), "READY");
    EXPECT_EQ(ask(peer, "getint MultichannelASRMode"), "value 0");
    // Even 0, the value just read, is refused, and the checks below show that neither the
    // controller nor the system property was touched.
    for (int value : {0, 1, -1, 2}) EXPECT_EQ(ask(peer, "setint MultichannelASRMode " + std::to_string(value)), "fail");
    EXPECT_EQ(controller->getMultichannelASRMode(), 0);
    EXPECT_EQ(util::System::getProperty(AudioStreamController::MODE_PROPERTY, "unset"), "unset");

    // With multichannel capture: -1 to 1 go to the controller, others are refused.
    setMultichannelASRSupportedForTest(true);
    EXPECT_EQ(ask(peer, "setint MultichannelASRMode 2"), "fail");
    EXPECT_TRUE(log.contains("Invalid MC_ASR_MODE =2"));
    // -1 is within the accepted range but is still answered with "fail"; the log line above is
    // what marks a value as out of range.
    EXPECT_EQ(ask(peer, "setint MultichannelASRMode -1"), "fail");
    EXPECT_EQ(ask(peer, "setint MultichannelASRMode 1"), "ok");
    EXPECT_EQ(ask(peer, "getint MultichannelASRMode"), "value 1");
    EXPECT_EQ(util::System::getProperty(AudioStreamController::MODE_PROPERTY, "unset"), "1");
    EXPECT_EQ(controller->getNumChannels(AudioStreamController::OUTPUT_FORMAT), 3u);
}

TEST_F(MultichannelConfigurerTest, LocaleChangesFollowTheRequestor) {
    setMultichannelASRSupportedForTest(true);
    auto configurer = MultichannelConfigurer::create(wrapper, controller, locales);
    ASSERT_TRUE(configurer);
    ASSERT_TRUE(controller->setMultichannelASRMode(1));
    EXPECT_EQ(controller->getNumChannels(AudioStreamController::OUTPUT_FORMAT), 3u);

    // The event carries no locales, so the list must be in place before it is sent.
    locales->set({"en-US", "de-DE"});
    ASSERT_TRUE(wrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "localeChanged"));
    ASSERT_TRUE(eventually([&] { return controller->getNumChannels(AudioStreamController::OUTPUT_FORMAT) == 1; }));
    EXPECT_TRUE(log.contains("reason=Multiple Locales"));
    // Two locales reduce the output to one channel but leave the mode at 1, which is why going
    // back to one locale restores three channels without setting the mode again.
    EXPECT_EQ(controller->getMultichannelASRMode(), 1);

    locales->set({"en-US"});
    ASSERT_TRUE(wrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "localeChanged"));
    ASSERT_TRUE(eventually([&] { return controller->getNumChannels(AudioStreamController::OUTPUT_FORMAT) == 3; }));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
