// The SIP user agent and the process's call manager, on the real focus
// manager.
#include <gtest/gtest.h>

#include <sstream>

#include "AgentFakes.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

namespace {

using namespace agentfakes;
using orlinClientSDK::capabilityAgents::callManager::CallManager;
using orlinSipUserAgent::SipUserAgent;
using CallState = sdk::CallStateObserverInterface::CallState;
using port::testing::eventually;

class RecordingCallObserver : public sdk::CallStateObserverInterface {
public:
    void onCallStateChange(CallState state) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
    }
    std::vector<CallState> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    std::mutex mutex;
    std::vector<CallState> states;
};

// Holds the content channel and records the focus it is given.
class ContentObserver : public sdk::ChannelObserverInterface {
public:
    void onFocusChanged(sdk::FocusState focus, sdk::MixingBehavior) override {
        std::lock_guard<std::mutex> lock(mutex);
        focuses.push_back(focus);
    }
    sdk::FocusState last() {
        std::lock_guard<std::mutex> lock(mutex);
        return focuses.empty() ? sdk::FocusState::NONE : focuses.back();
    }
    std::mutex mutex;
    std::vector<sdk::FocusState> focuses;
};

class CallManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        focus_ = std::make_shared<orlinClientSDK::qvxCommon::focusManager::FocusManager>(
            orlinClientSDK::qvxCommon::focusManager::FocusManager::getDefaultAudioChannels());
        sip_ = std::make_shared<SipUserAgent>();
    }
    void TearDown() override {
        if (auto manager = CallManager::getInstance()) manager->shutdown();
    }
    bool create(std::shared_ptr<SipUserAgent> sip, std::shared_ptr<SilentPlayer> ringtone,
                std::shared_ptr<sdk::MessageSenderInterface> sender, std::shared_ptr<EmptyContextManager> context,
                std::shared_ptr<sdk::FocusManagerInterface> focus, std::shared_ptr<RecordingExceptions> exceptions) {
        return CallManager::create(std::move(sip), std::move(ringtone), std::move(sender), std::move(context),
                                   std::move(focus), nullptr, std::move(exceptions), nullptr, "https://gateway.test",
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    bool createComplete() {
        return create(sip_, std::make_shared<SilentPlayer>(), std::make_shared<NullSender>(),
                      std::make_shared<EmptyContextManager>(), focus_, std::make_shared<RecordingExceptions>());
    }

    std::shared_ptr<orlinClientSDK::qvxCommon::focusManager::FocusManager> focus_;
    std::shared_ptr<SipUserAgent> sip_;
};

TEST_F(CallManagerTest, CallStatesReachObserversInOrderWhileTheCallHoldsTheCommunicationsChannel) {
    ASSERT_TRUE(createComplete());
    auto manager = CallManager::getInstance();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->getGatewayURL(), "https://gateway.test");
    auto observer = std::make_shared<RecordingCallObserver>();
    manager->addObserver(observer);

    // Music on the content channel is sent to the background by the call.
    auto content = std::make_shared<ContentObserver>();
    ASSERT_TRUE(focus_->acquireChannel("Content", std::make_shared<sdk::FocusManagerInterface::Activity>(
                                                      "AudioPlayer", 0, content, sdk::ContentType::MIXABLE)));
    ASSERT_TRUE(eventually([&] { return content->last() == sdk::FocusState::FOREGROUND; }));

    sip_->setCallState(CallState::INBOUND_RINGING);
    sip_->setCallState(CallState::INBOUND_RINGING);  // no change
    sip_->setCallState(CallState::CALL_CONNECTED);
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 2; }));
    EXPECT_TRUE(eventually([&] { return content->last() == sdk::FocusState::BACKGROUND; }));
    EXPECT_EQ(manager->getCallState(), CallState::CALL_CONNECTED);

    sip_->setCallState(CallState::CALL_DISCONNECTED);
    sip_->setCallState(CallState::NONE);
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 4; }));
    EXPECT_EQ(observer->seen(), (std::vector<CallState>{CallState::INBOUND_RINGING, CallState::CALL_CONNECTED,
                                                        CallState::CALL_DISCONNECTED, CallState::NONE}));
    EXPECT_TRUE(eventually([&] { return content->last() == sdk::FocusState::FOREGROUND; }));

    manager->removeObserver(observer);
    sip_->setCallState(CallState::CONNECTING);
    ASSERT_TRUE(eventually([&] { return manager->getCallState() == CallState::CONNECTING; }));
    EXPECT_EQ(observer->seen().size(), 4u);
}

TEST_F(CallManagerTest, OnePerProcessUntilItsShutdown) {
    ASSERT_TRUE(createComplete());
    auto first = CallManager::getInstance();
    {
        port::testing::LogCapture capture;
        EXPECT_FALSE(createComplete());
        EXPECT_TRUE(capture.containsAll({"CallManager", "createFailed", "alreadyCreated"}));
    }
    EXPECT_EQ(CallManager::getInstance(), first);

    // A call under way at shutdown gives the channel back; the user agent's
    // later changes reach nobody.
    auto observer = std::make_shared<RecordingCallObserver>();
    first->addObserver(observer);
    sip_->setCallState(CallState::CONNECTING);
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 1; }));
    first->shutdown();
    EXPECT_FALSE(CallManager::getInstance());
    sip_->setCallState(CallState::CALL_CONNECTED);
    EXPECT_EQ(observer->seen().size(), 1u);
    auto content = std::make_shared<ContentObserver>();
    ASSERT_TRUE(focus_->acquireChannel("Content", std::make_shared<sdk::FocusManagerInterface::Activity>(
                                                      "AudioPlayer", 0, content, sdk::ContentType::MIXABLE)));
    EXPECT_TRUE(eventually([&] { return content->last() == sdk::FocusState::FOREGROUND; }));

    EXPECT_TRUE(createComplete());
}

TEST_F(CallManagerTest, RefusesMissingCollaborators) {
    auto player = std::make_shared<SilentPlayer>();
    auto sender = std::make_shared<NullSender>();
    auto context = std::make_shared<EmptyContextManager>();
    auto exceptions = std::make_shared<RecordingExceptions>();
    const struct {
        bool ok;
        const char* reason;
        std::function<bool()> call;
    } cases[] = {
        {false, "nullSipUserAgent", [&] { return create(nullptr, player, sender, context, focus_, exceptions); }},
        {false, "nullRingtoneMediaPlayer", [&] { return create(sip_, nullptr, sender, context, focus_, exceptions); }},
        {false, "nullMessageSender", [&] { return create(sip_, player, nullptr, context, focus_, exceptions); }},
        {false, "nullContextManager", [&] { return create(sip_, player, sender, nullptr, focus_, exceptions); }},
        {false, "nullFocusManager", [&] { return create(sip_, player, sender, context, nullptr, exceptions); }},
        {false, "nullExceptionEncounteredSender",
         [&] { return create(sip_, player, sender, context, focus_, nullptr); }},
    };
    for (const auto& row : cases) {
        port::testing::LogCapture capture;
        EXPECT_FALSE(row.call()) << row.reason;
        EXPECT_TRUE(capture.containsAll({"createFailed", row.reason})) << row.reason;
        EXPECT_FALSE(CallManager::getInstance());
    }
}

TEST_F(CallManagerTest, FollowsTheCloudAndTheInternetAndPublishesItsInterface) {
    ASSERT_TRUE(createComplete());
    auto manager = CallManager::getInstance();
    using Status = sdk::ConnectionStatusObserverInterface::Status;
    using Reason = sdk::ConnectionStatusObserverInterface::ChangedReason;
    EXPECT_FALSE(manager->isOnline());
    manager->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);
    EXPECT_FALSE(manager->isOnline());
    manager->onConnectionStatusChanged(true);
    EXPECT_TRUE(manager->isOnline());
    manager->onConnectionStatusChanged(Status::PENDING, Reason::PING_TIMEDOUT);
    EXPECT_FALSE(manager->isOnline());

    const auto configurations = manager->getCapabilityConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ((*configurations.begin())->interfaceName, "SipUserAgent");
    EXPECT_TRUE(manager->getConfiguration().empty());

    std::ostringstream names;
    for (int state = 0; state <= 5; ++state) names << static_cast<CallState>(state) << ",";
    EXPECT_EQ(names.str(), "CONNECTING,INBOUND_RINGING,CALL_CONNECTED,CALL_DISCONNECTED,NONE,UNKNOWN STATE,");
}

}  // namespace
