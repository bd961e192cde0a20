#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "inputreceiver/InputConstants.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "vantor/wakeword/ButtondClient.h"
#include "vantorutil/MetricsQueue.h"

namespace {

using corvane::vantorApp::ButtondClient;
using corvane::vantorApp::inputreceiver::ButtonComboObserverInterface;
using corvane::vantorApp::inputreceiver::InputClientObserver;
using corvane::vantorApp::inputreceiver::InputConstants;
using port::testing::eventually;
using port::testing::ProgramSession;

::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

// Every notification as "operation name state", in order.
class Inputs : public InputClientObserver {
public:
    void onInputStateChange(const std::string& name, int state) override { add("input " + name, state); }
    void onUberInputStateChange(int state) override { add("uber", state); }
    void onVolumeInputStateChange(const std::string& name, int state) override { add("volume " + name, state); }
    void onPrivacyInputStateChange(int state) override { add("privacy", state); }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard;
    }

private:
    void add(const std::string& what, int state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heard.push_back(what + " " + std::to_string(state));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_heard;
};

class Combos : public ButtonComboObserverInterface {
public:
    void onDiscoModeCombination() override {}
    void onStandbyCombination() override {}
    void onFactoryResetCombination() override {}
    void onRollbackCombination() override {}
    void onSimulateOfflineCombination() override {}
    void onVolumeResetCombination() override { ++volumeResets; }
    int volumeResets = 0;
};

class ButtondClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        mipc = corvane::util::MipcWrapper::create("com.corvane.vantor");
        ASSERT_TRUE(mipc);
    }
    // The client counts its failures on the process's metrics queue: every
    // one is out before the root goes, or one written while the root is being
    // removed makes its folders again and the root outlives the test.
    void TearDown() override {
        client.reset();
        daemon.reset();
        EXPECT_TRUE(corvane::util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }
    // Starts the button daemon and a client over it, observed by `inputs`.
    void startDaemon() {
        daemon = std::make_unique<ProgramSession>(BUTTOND, std::vector<std::string>{"--muted"});
        ASSERT_EQ(daemon->waitFor("ready"), "ready");
        client = ButtondClient::create(mipc);
        ASSERT_TRUE(client);
        client->addObserver(inputs);
    }
    void send(const std::string& line) {
        ASSERT_TRUE(daemon->send(line));
        ASSERT_EQ(daemon->waitFor("ok"), "ok") << line;
    }

    port::testing::TempRoot root{"buttond"};
    port::testing::LogCapture log;
    std::shared_ptr<corvane::util::MipcWrapper> mipc;
    std::unique_ptr<ProgramSession> daemon;
    std::shared_ptr<ButtondClient> client;
    std::shared_ptr<Inputs> inputs = std::make_shared<Inputs>();
};

TEST_F(ButtondClientTest, TheDaemonsButtonsAndMuteReachTheObserversByKind) {
    startDaemon();
    EXPECT_EQ(client->getMuteState(), InputConstants::MIC_OFF);
    send("button UBER 1");
    send("button VOLUME_DOWN 3");
    send("button PRIVACY 3");
    send("button TOUCH 3");
    send("mute off");
    const std::vector<std::string> expected{"input UBER 1",    "uber 1",          "input VOLUME_DOWN 3",
                                            "volume VOLUME_DOWN 3", "input PRIVACY 3", "input TOUCH 3",
                                            "privacy 8"};
    EXPECT_TRUE(eventually([&] { return inputs->heard().size() >= expected.size(); }));
    EXPECT_EQ(inputs->heard(), expected);
    EXPECT_TRUE(log.containsAll({"unexpectedButtonEvent", "TOUCH", "buttonEventCannotBeHandled"})) << log.dump();
    EXPECT_EQ(client->getMuteState(), InputConstants::MIC_ON);

    // After the end of the mute events the buttons still arrive.
    EXPECT_TRUE(client->deinitialize());
    send("mute on");
    send("button VOLUME_UP 3");
    EXPECT_TRUE(eventually([&] { return inputs->heard().size() == expected.size() + 2; }));
    EXPECT_EQ(inputs->heard().back(), "volume VOLUME_UP 3");
}

TEST_F(ButtondClientTest, CombinationsGoThroughItsGenerator) {
    startDaemon();
    auto combos = std::make_shared<Combos>();
    client->addButtonComboObserver(combos);
    EXPECT_FALSE(client->processButtonCombo(InputConstants::UBER_BUTTON, InputConstants::BUTTON_DOWN));
    EXPECT_FALSE(client->processButtonCombo(InputConstants::VOLUME_DOWN, InputConstants::CLICK));
    EXPECT_TRUE(client->processButtonCombo(InputConstants::UBER_BUTTON, InputConstants::CLICK));
    EXPECT_EQ(combos->volumeResets, 1);
}

TEST_F(ButtondClientTest, WithoutTheDaemonTheMuteStateIsZero) {
    EXPECT_FALSE(ButtondClient::create(nullptr));
    EXPECT_TRUE(log.contains("MipcWrapper cannot be null"));
    auto alone = ButtondClient::create(mipc);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->getMuteState(), 0);
    EXPECT_TRUE(log.contains("GetMuteStateMipcPropFailed"));
}

// Events the daemon would never send, from a peer in its place: dropped,
// logged, nobody told.
TEST_F(ButtondClientTest, EventsWithoutTheirParametersAreDropped) {
    ProgramSession peer{UX_PEER, {"mipc", ButtondClient::SERVICE}};
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    client = ButtondClient::create(mipc);
    ASSERT_TRUE(client);
    client->addObserver(inputs);
    for (const char* line : {"event button", "event button s:UBER", "event button i:3", "event muteStateChanged s:8",
                             "event button s:UBER i:2"}) {
        ASSERT_TRUE(peer.send(line));
        ASSERT_EQ(peer.waitFor("SENT"), "SENT 1") << line;
    }
    // The one button event reaches two of the observer's calls, one after the other.
    EXPECT_TRUE(eventually([&] { return inputs->heard().size() >= 2; }));
    EXPECT_EQ(inputs->heard(), (std::vector<std::string>{"input UBER 2", "uber 2"}));
    for (const char* text : {"invalid name parameter in mipc event", "invalid state parameter in mipc event",
                             "muteButtonEventCallbackFailed"})
        EXPECT_TRUE(log.contains(text)) << text << log.dump();
}

}  // namespace
