#include "inputreceiver/InputClientInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using corvane::vantorApp::inputreceiver::ButtonComboObserverInterface;
using corvane::vantorApp::inputreceiver::InputClientInterface;
using corvane::vantorApp::inputreceiver::InputClientObserver;
using corvane::vantorApp::inputreceiver::InputConstants;

// A client whose inputs the test hands in, as a button service's events
// would be.
class ScriptedClient : public InputClientInterface {
public:
    ScriptedClient() : InputClientInterface("ScriptedClient") {}
    bool initialize() override { return true; }
    bool deinitialize() override { return true; }
    int getMuteState() override { return InputConstants::MIC_ON; }
    void addButtonComboObserver(const std::shared_ptr<ButtonComboObserverInterface> &) override {}
    bool processButtonCombo(const std::string &, int) override { return false; }

    void button(const std::string &name, int state) {
        notifyObservers(&InputClientObserver::onInputStateChange, name, state);
        if (name == InputConstants::UBER_BUTTON) notifyObservers(&InputClientObserver::onUberInputStateChange, state);
    }
};

// Records what it hears under a label shared by all recorders of a test.
class Recorder : public InputClientObserver {
public:
    Recorder(std::string label, std::vector<std::string> &log) : m_label(std::move(label)), m_log(log) {}
    void onInputStateChange(const std::string &name, int state) override {
        m_log.push_back(m_label + ":" + name + "=" + std::to_string(state));
        if (onInput) onInput();
    }
    std::function<void()> onInput;

private:
    std::string m_label;
    std::vector<std::string> &m_log;
};

TEST(InputClientTest, ObserversHearEachInputOnceInTheOrderAdded) {
    ScriptedClient client;
    std::vector<std::string> log;
    auto first = std::make_shared<Recorder>("a", log);
    auto second = std::make_shared<Recorder>("b", log);
    client.addObserver(first);
    client.addObserver(second);
    client.addObserver(first);  // already present
    client.addObserver(nullptr);
    client.button(InputConstants::VOLUME_UP, InputConstants::CLICK);
    EXPECT_EQ(log, (std::vector<std::string>{"a:VOLUME_UP=3", "b:VOLUME_UP=3"}));
    EXPECT_EQ(client.name(), "ScriptedClient");
}

TEST(InputClientTest, RemovedAndExpiredObserversHearNothing) {
    ScriptedClient client;
    std::vector<std::string> log;
    auto kept = std::make_shared<Recorder>("kept", log);
    auto removed = std::make_shared<Recorder>("removed", log);
    auto expired = std::make_shared<Recorder>("expired", log);
    client.addObserver(expired);
    client.addObserver(removed);
    client.addObserver(kept);
    expired.reset();
    client.removeObserver(removed);
    client.button(InputConstants::UBER_BUTTON, InputConstants::BUTTON_DOWN);
    EXPECT_EQ(log, (std::vector<std::string>{"kept:UBER=1"}));
}

// An observer that leaves, or adds another, from inside its notification
// must not deadlock on the list; the change shows from the next input on.
TEST(InputClientTest, AnObserverMayChangeTheListFromInsideANotification) {
    ScriptedClient client;
    std::vector<std::string> log;
    auto leaver = std::make_shared<Recorder>("leaver", log);
    auto late = std::make_shared<Recorder>("late", log);
    leaver->onInput = [&] {
        client.removeObserver(leaver);
        client.addObserver(late);
    };
    client.addObserver(leaver);
    client.button(InputConstants::VOLUME_DOWN, InputConstants::BUTTON_DOWN);
    client.button(InputConstants::VOLUME_DOWN, InputConstants::BUTTON_UP);
    EXPECT_EQ(log, (std::vector<std::string>{"leaver:VOLUME_DOWN=1", "late:VOLUME_DOWN=2"}));
}

// An observer overriding one operation meets the others as no-ops, and a
// client without software key injection refuses it.
TEST(InputClientTest, OperationsAnObserverOrClientLeavesAloneDoNothing) {
    ScriptedClient client;
    InputClientObserver plain;
    plain.onUberInputStateChange(InputConstants::CLICK);
    plain.onVolumeInputStateChange(InputConstants::VOLUME_UP, InputConstants::REPEAT);
    plain.onPrivacyInputStateChange(InputConstants::MIC_OFF);
    plain.onTouchEventCapture("touch");
    EXPECT_FALSE(client.injectKeyEvent(115));
}

// The button names and the combination symbols must tell inputs apart.
TEST(InputClientTest, NamesAndCombinationSymbolsAreDistinct) {
    const std::set<std::string> names{InputConstants::UBER_BUTTON, InputConstants::VOLUME_UP,
                                      InputConstants::VOLUME_DOWN, InputConstants::PRIVACY_INPUT};
    EXPECT_EQ(names.size(), 4u);
    const std::set<char> symbols{InputConstants::UP, InputConstants::DOWN, InputConstants::MUTE};
    EXPECT_EQ(symbols.size(), 3u);
}

}  // namespace
