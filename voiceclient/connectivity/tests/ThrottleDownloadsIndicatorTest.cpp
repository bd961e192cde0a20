// The throttle level as another process reads it (busctl on the test's
// private bus), changed by the speaker's activities and by software-update
// statuses published from another process.
#include <gtest/gtest.h>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/connectivity/ThrottleDownloadsIndicator.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

using CallState = ThrottleDownloadsIndicator::CallState;
constexpr const char* kService = "com.corvane.vantor";

// The property as busctl reads it: its value, or the failure.
std::string busctlLevel() {
    const auto result = port::testing::runProgram(
        "/usr/bin/busctl", {"--system", "call", kService, "/default", kService, "getAssetsThrottleDownloadsLevelStr"},
        "", true);
    const std::string& out = result.output;
    const auto quote = out.find('"');
    return quote == std::string::npos ? out : out.substr(quote + 1, out.rfind('"') - quote - 1);
}

bool levelBecomes(const std::string& level) {
    return port::testing::eventually([&] { return busctlLevel() == level; });
}

void publishOta(const std::string& status, const std::string& group = "1", const std::string& event = "1") {
    ASSERT_EQ(port::testing::runProgram(OTA_EVENT_PUBLISHER, {"7", group, event, status}).code, 0);
}

class ThrottleDownloadsIndicatorTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        mipc_ = util::MipcWrapper::create(kService);
        ASSERT_TRUE(mipc_);
        indicator_ = ThrottleDownloadsIndicator::create(mipc_);
        ASSERT_TRUE(indicator_);
    }
    std::shared_ptr<util::MipcWrapper> mipc_;
    std::shared_ptr<ThrottleDownloadsIndicator> indicator_;
};

TEST_F(ThrottleDownloadsIndicatorTest, ActivitiesLimitAndASoftwareUpdatePausesAsAnotherProcessReads) {
    EXPECT_EQ(busctlLevel(), "NoLimit");
    // A call ringing while idle limits; its end lifts the limit.
    indicator_->onCallStateChange(CallState::INBOUND_RINGING);
    EXPECT_EQ(busctlLevel(), "Limited");
    indicator_->onCallStateChange(CallState::CALL_DISCONNECTED);
    EXPECT_EQ(busctlLevel(), "NoLimit");
    indicator_->onCallStateChange(static_cast<CallState>(9));  // ignored
    EXPECT_EQ(busctlLevel(), "NoLimit");

    // Each source limits alone; all cleared, no limit.
    const struct {
        const char* name;
        std::function<void(bool)> set;
    } sources[] = {
        {"content", [&](bool on) { indicator_->onAudioPlayerStateChange(on ? 1 : 0, false); }},
        {"external", [&](bool on) { indicator_->onExternalPlayerStateChange(on ? 1 : 2); }},
        {"alert", [&](bool on) { indicator_->onAlertStateChange(on ? 1 : 0, 0); }},
        {"multiroom", [&](bool on) { indicator_->onOxaPlayingStateChanged(on); }},
        {"locale", [&](bool on) { indicator_->onSettingsChanged(on ? 0 : 3, 0, 0); }},
    };
    for (const auto& source : sources) {
        source.set(true);
        EXPECT_EQ(indicator_->level(), "Limited") << source.name;
        source.set(false);
        EXPECT_EQ(indicator_->level(), "NoLimit") << source.name;
    }
    port::testing::LogCapture log;
    indicator_->onSettingsChanged(0, 0, 1);  // another kind
    EXPECT_EQ(indicator_->level(), "NoLimit");
    indicator_->onSettingsChanged(5, 0, 0);
    EXPECT_TRUE(log.containsAll({"onSettingsChanged", "wrong state"}));

    // Downloading pauses even while music plays; no updates goes back to
    // what the other sources say.
    indicator_->onAudioPlayerStateChange(1, false);
    ASSERT_TRUE(levelBecomes("Limited"));
    publishOta("u32:9");
    ASSERT_TRUE(levelBecomes("Paused"));
    EXPECT_TRUE(log.waitFor("UJO_OTA_UPDATE_STS_DOWNLOADING"));
    publishOta("u32:10");  // download completed: no change
    ASSERT_TRUE(log.waitFor("UJO_OTA_UPDATE_STS_DOWNLOAD_COMPLETED"));
    EXPECT_EQ(busctlLevel(), "Paused");
    publishOta("u32:6");
    ASSERT_TRUE(levelBecomes("Limited"));
    indicator_->onAudioPlayerStateChange(2, false);
    publishOta("u32:19");
    ASSERT_TRUE(levelBecomes("Paused"));
    publishOta("u32:3");
    ASSERT_TRUE(levelBecomes("NoLimit"));

    // Malformed or other events are logged and change nothing.
    publishOta("u32:9", "1", "2");  // another event type: silent
    publishOta("xy");               // a short status
    ASSERT_TRUE(log.waitFor("nullState"));
    publishOta("u32:42");
    ASSERT_TRUE(log.waitFor("Invalid status"));
    EXPECT_EQ(busctlLevel(), "NoLimit");
    log.clear();
    ThrottleDownloadsIndicator::onOtaEvent(nullptr, indicator_.get());
    EXPECT_TRUE(log.contains("No params received"));
    ujoEventMgr_eventParams_t other{9, 1, 1, 0, nullptr};
    ThrottleDownloadsIndicator::onOtaEvent(&other, indicator_.get());
    EXPECT_TRUE(log.containsAll({"Received a non-ota event-type:", "eventId=9", "groupId=1"})) << log.dump();
}

TEST(ThrottleDownloadsIndicator, RefusesAMissingWrapper) {
    port::testing::LogCapture log;
    EXPECT_FALSE(ThrottleDownloadsIndicator::create(nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullMipcWrapper"}));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
