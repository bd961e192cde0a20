// The multi-room agent over a recording handler, with the real directive
// sequencer and user-inactivity monitor.
#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

#include "AgentFakes.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

namespace {

using namespace agentfakes;
using orlinClientSDK::capabilityAgents::qrn::QRNActivityObserverInterface;
using orlinClientSDK::capabilityAgents::qrn::QRNCapabilityAgent;
using orlinClientSDK::capabilityAgents::qrn::QRNHandlerInterface;
using CallState = sdk::CallStateObserverInterface::CallState;
using DialogUXState = sdk::DialogUXStateObserverInterface::DialogUXState;
using port::testing::eventually;

class RecordingHandler : public QRNHandlerInterface {
public:
    RecordingHandler() : QRNHandlerInterface("RecordingHandler") {}
    std::string getVersionString() override { return "banner"; }
    bool handleDirective(const std::string& nameSpace, const std::string& name, const std::string& messageId,
                         const std::string& payload) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        released.wait(lock, [this] { return !holding; });
        record("directive " + nameSpace + " " + name + " " + messageId + " " + payload);
        return accept;
    }
    void onUserInactivityReportSent() override { recordLocked("inactivityReport"); }
    void onCallStateChange(bool active) override { recordLocked(active ? "call active" : "call idle"); }
    void onDialogUXStateChanged(DialogUXState state) override {
        recordLocked("dialog " + std::to_string(static_cast<int>(state)));
    }
    void setPlayerInfoObserver(std::shared_ptr<sdk::RenderPlayerInfoCardsObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(mutex);
        playerInfoObserver = observer;
    }
    void addActivityObserver(std::shared_ptr<QRNActivityObserverInterface>) override { recordLocked("addActivity"); }
    void onSpeakerSettingsChanged(const Source&, const sdk::ChannelVolumeType&,
                                  const sdk::SpeakerInterface::SpeakerSettings&) override {}
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        released.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int enteredCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    int shutdowns = 0;
    int entered = 0;
    bool accept = true;
    bool holding = false;
    std::shared_ptr<sdk::RenderPlayerInfoCardsObserverInterface> playerInfoObserver;
    std::mutex mutex;
    std::condition_variable released;

protected:
    void doShutdown() override { ++shutdowns; }

private:
    void record(const std::string& call) { calls.push_back(call); }
    void recordLocked(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        record(call);
    }
    std::vector<std::string> calls;
};

class CardsObserver : public sdk::RenderPlayerInfoCardsObserverInterface {
public:
    void onRenderPlayerInfoCardsChanged(qvx::PlayerActivity, const Context&) override {}
};

class QRNCapabilityAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler_ = std::make_shared<RecordingHandler>();
        speakers_ = std::make_shared<RecordingSpeakerManager>();
        exceptions_ = std::make_shared<RecordingExceptions>();
        monitor_ = orlinClientSDK::capabilityAgents::system::UserInactivityMonitor::create(
            std::make_shared<NullSender>(), exceptions_, std::chrono::milliseconds(3600000), nullptr,
            [this](std::chrono::milliseconds, std::function<void()> task) { report_ = std::move(task); });
        agent_ = QRNCapabilityAgent::create(handler_, speakers_, monitor_, exceptions_);
        ASSERT_TRUE(agent_);
    }
    void TearDown() override {
        agent_->shutdown();
        monitor_->shutdown();
    }

    std::shared_ptr<RecordingHandler> handler_;
    std::shared_ptr<RecordingSpeakerManager> speakers_;
    std::shared_ptr<RecordingExceptions> exceptions_;
    std::shared_ptr<orlinClientSDK::capabilityAgents::system::UserInactivityMonitor> monitor_;
    std::function<void()> report_;
    std::shared_ptr<QRNCapabilityAgent> agent_;
};

TEST_F(QRNCapabilityAgentTest, DirectivesOfTheMultiRoomNamespacesReachTheHandlerAndItsAnswerSettlesThem) {
    auto sequencer = qvx::DirectiveSequencer::create(exceptions_);
    ASSERT_TRUE(sequencer->addDirectiveHandler(agent_));
    EXPECT_TRUE(sequencer->onDirective(directive("Halvora", "SetClusters", "m1", R"({"clusters":[]})")));
    EXPECT_TRUE(sequencer->onDirective(directive("Halvora.Skew", "SetSkew", "m2")));
    EXPECT_TRUE(sequencer->onDirective(directive("SynchronizedMediaController", "Play", "m3")));
    EXPECT_TRUE(sequencer->onDirective(directive("MultiDeviceMessage", "MessageEnvelope", "m4")));
    ASSERT_TRUE(eventually([&] { return handler_->seen().size() == 4; }));
    EXPECT_EQ(handler_->seen(), (std::vector<std::string>{"directive Halvora SetClusters m1 {\"clusters\":[]}",
                                                          "directive Halvora.Skew SetSkew m2 {}",
                                                          "directive SynchronizedMediaController Play m3 {}",
                                                          "directive MultiDeviceMessage MessageEnvelope m4 {}"}));
    EXPECT_TRUE(exceptions_->descriptions().empty());

    // Refused by the engine: one exception naming it.
    handler_->accept = false;
    EXPECT_TRUE(sequencer->onDirective(directive("Halvora", "ReportDiscoveryInfo", "m5")));
    ASSERT_TRUE(eventually([&] { return exceptions_->descriptions().size() == 1; }));
    EXPECT_EQ(exceptions_->descriptions()[0], "multi-room handler did not take Halvora.ReportDiscoveryInfo");
    sequencer->shutdown();

    const auto configurations = agent_->getCapabilityConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ((*configurations.begin())->interfaceName, "Halvora");
    EXPECT_EQ(agent_->getConfiguration().size(), 4u);
}

TEST_F(QRNCapabilityAgentTest, PassesOnCallsDialogStatesReportsAndThePlayerInfoObserver) {
    auto observers = speakers_->currentObservers();
    ASSERT_EQ(observers.size(), 1u);
    EXPECT_EQ(observers[0], handler_);

    agent_->addActivityObserver(nullptr);  // handed over at once
    for (auto state : {CallState::CONNECTING, CallState::INBOUND_RINGING, CallState::CALL_CONNECTED,
                       CallState::CALL_DISCONNECTED, CallState::NONE}) {
        agent_->onCallStateChange(state);
    }
    agent_->onDialogUXStateChanged(DialogUXState::SPEAKING);
    report_();  // the inactivity monitor's period ends
    ASSERT_TRUE(eventually([&] { return handler_->seen().size() == 8; }));
    EXPECT_EQ(handler_->seen(), (std::vector<std::string>{"addActivity", "call active", "call active", "call active",
                                                          "call idle", "call idle", "dialog 4", "inactivityReport"}));

    auto cards = std::make_shared<CardsObserver>();
    agent_->setObserver(cards);
    EXPECT_EQ(handler_->playerInfoObserver, cards);
    EXPECT_EQ(agent_->getVersionString(), "banner");
}

TEST_F(QRNCapabilityAgentTest, ABlockingHandlerDelaysOnlyTheAgentAndShutdownWaitsForItThenEndsTheHandler) {
    handler_->holding = true;
    agent_->handleDirectiveImmediately(directive("Halvora", "SetClusters", "m1"));
    // The caller's thread is not held by the handler's remote call.
    agent_->onDialogUXStateChanged(DialogUXState::THINKING);

    ASSERT_TRUE(eventually([&] { return handler_->enteredCount() == 1; }));

    std::thread stopper([&] { agent_->shutdown(); });
    ASSERT_TRUE(eventually([&] { return agent_->isShutdown(); }));
    handler_->release();
    stopper.join();
    // The directive under way finished (the queued dialog state may have
    // been dropped); the handler was shut down after it.
    const auto seen = handler_->seen();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "directive Halvora SetClusters m1 {}");
    EXPECT_LE(seen.size(), 2u);
    EXPECT_EQ(handler_->shutdowns, 1);
    EXPECT_TRUE(speakers_->currentObservers().empty());

    report_();
    agent_->onCallStateChange(CallState::CALL_CONNECTED);
    agent_->setObserver(std::make_shared<CardsObserver>());
    EXPECT_EQ(handler_->seen(), seen);
    EXPECT_FALSE(handler_->playerInfoObserver);
    EXPECT_EQ(agent_->getVersionString(), "");
}

TEST(QRNCapabilityAgentCreateTest, RefusesAMissingHandlerSpeakerManagerOrExceptionSender) {
    auto handler = std::make_shared<RecordingHandler>();
    auto speakers = std::make_shared<RecordingSpeakerManager>();
    auto exceptions = std::make_shared<RecordingExceptions>();
    const struct {
        std::shared_ptr<RecordingHandler> handler;
        std::shared_ptr<RecordingSpeakerManager> speakers;
        std::shared_ptr<RecordingExceptions> exceptions;
        const char* reason;
    } cases[] = {
        {nullptr, speakers, exceptions, "nullQRNHandler"},
        {handler, nullptr, exceptions, "nullSpeakerManager"},
        {handler, speakers, nullptr, "nullExceptionEncounteredSender"},
    };
    for (const auto& row : cases) {
        port::testing::LogCapture capture;
        EXPECT_FALSE(QRNCapabilityAgent::create(row.handler, row.speakers, nullptr, row.exceptions));
        EXPECT_TRUE(capture.containsAll({"QRNCapabilityAgent", "createFailed", row.reason})) << row.reason;
    }
    EXPECT_TRUE(speakers->currentObservers().empty());
    // Without an inactivity monitor it runs all the same.
    auto agent = QRNCapabilityAgent::create(handler, speakers, nullptr, exceptions);
    ASSERT_TRUE(agent);
    agent->shutdown();
    EXPECT_EQ(handler->shutdowns, 1);
}

}  // namespace
