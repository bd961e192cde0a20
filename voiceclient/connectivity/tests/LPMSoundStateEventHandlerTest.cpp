// The low-power sound state handler with the signal processing service as
// a D-Bus publisher in another process and its properties written by
// busctl; the mute state comes from an input client in the test.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "port/port_path.h"

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "vantor/connectivity/LPMSoundStateEventHandler.h"
#include "vantorutil/System.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::ProgramSession;
using Handler = LimitedLPMSoundStateEventHandler;

class MuteStateClient : public inputreceiver::InputClientInterface {
public:
    MuteStateClient() : InputClientInterface("buttons") {}
    bool initialize() override { return true; }
    bool deinitialize() override { return true; }
    int getMuteState() override { return muteState; }
    void addButtonComboObserver(const std::shared_ptr<inputreceiver::ButtonComboObserverInterface>&) override {}
    bool processButtonCombo(const std::string&, int) override { return false; }
    std::atomic<int> muteState{inputreceiver::InputConstants::MIC_ON};
};

class LPMSoundStateEventHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mzsp.waitFor("READY"), "READY");
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        ASSERT_TRUE(mipc);
    }
    void make() {
        auto made = LPMSoundStateEventHandler::create(mipc, input);
        ASSERT_TRUE(made);
        handler = std::static_pointer_cast<Handler>(made);
    }
    void report(const std::string& params) {
        ASSERT_TRUE(mzsp.send("event notify_lpmsd_event " + params));
        ASSERT_EQ(mzsp.waitFor("SENT"), "SENT 1");
    }
    int writeProperty(const char* name, int value) {
        return port::testing::runProgram("/usr/bin/busctl",
                                         {"--system", "call", "--", "com.corvane.vantor", "/default",
                                          "com.corvane.vantor", std::string("set") + name + "Int", "i",
                                          std::to_string(value)})
            .code;
    }
    std::string treatmentProperty() { return util::System::getProperty(Handler::TREATMENT_PROPERTY, "<unset>"); }
    // The handler's open wake locks as the power service shows them to
    // every process: (flags, acquisitions) of each.
    std::vector<std::pair<unsigned, int>> wakeLocks() {
        std::ifstream file(port::path("/data/power/" + std::to_string(getpid()) + ".json"));
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        rapidjson::Document state;
        std::vector<std::pair<unsigned, int>> locks;
        if (state.Parse(text.c_str()).HasParseError() || !state.HasMember("resources")) return locks;
        for (const auto& resource : state["resources"].GetArray()) {
            if (std::string(resource["name"].GetString()) != Handler::RESOURCE_NAME) continue;
            locks.emplace_back(resource["flags"].GetUint(), resource["refcount"].GetInt());
        }
        return locks;
    }
    using Locks = std::vector<std::pair<unsigned, int>>;

    port::testing::TempRoot root{"lpm"};
    port::testing::LogCapture log;
    ProgramSession mzsp{UX_PEER, {"mipc", "com.zephan.mzsp"}};
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<MuteStateClient> input = std::make_shared<MuteStateClient>();
    std::shared_ptr<Handler> handler;
};

TEST_F(LPMSoundStateEventHandlerTest, NeedsTheWrapperAndTheInputClient) {
    EXPECT_FALSE(LPMSoundStateEventHandler::create(nullptr, input));
    EXPECT_TRUE(log.contains("null MipcWrapper"));
    EXPECT_FALSE(LPMSoundStateEventHandler::create(mipc, std::weak_ptr<MuteStateClient>()));
    EXPECT_TRUE(log.contains("null InputClient"));
}

// Privacy on at start: silence and no lock. Reports wait for the end of
// setup, a tap does not.
TEST_F(LPMSoundStateEventHandlerTest, ReportsCountAfterSetupATapAlways) {
    input->muteState = Handler::PRIVACY_MUTE_STATE;
    make();
    EXPECT_EQ(treatmentProperty(), "2");
    EXPECT_FALSE(handler->isWakeLockHeld());

    report("i:2");
    EXPECT_TRUE(log.waitFor("LPMSoundStateEventHandler not enabled yet"));
    EXPECT_FALSE(handler->isWakeLockHeld());
    handler->onTapToStart();
    EXPECT_TRUE(handler->isWakeLockHeld());
    EXPECT_EQ(wakeLocks(), (Locks{{0x54, 1}}));  // the power-save CPU, full network

    // Setup complete with privacy off: sound detected, already so.
    input->muteState = inputreceiver::InputConstants::MIC_ON;
    handler->onSetupStateChange(6);
    EXPECT_TRUE(log.contains("LPMSoundStateEventHandler Enabled"));
    report("i:3");
    EXPECT_TRUE(eventually([&] { return !handler->isWakeLockHeld(); }));
    report("i:3");
    EXPECT_TRUE(log.waitFor("Repeat state event. No further processing"));
    report("s:loud");
    EXPECT_TRUE(log.waitFor("extractSoundState"));
    report("i:0");
    EXPECT_TRUE(log.waitFor("InvalidSoundState"));
    report("i:2");
    EXPECT_TRUE(eventually([&] { return handler->isWakeLockHeld(); }));
}

// Treatments written to the published property: 3 releases at once and
// keeps it released; 7 is recorded though invalid, so a second 7 is a
// repeat; 1 then applies. Each valid one is written back.
TEST_F(LPMSoundStateEventHandlerTest, TreatmentsFromThePublishedProperty) {
    ASSERT_TRUE(util::System::setProperty(Handler::TREATMENT_PROPERTY, "0"));
    make();
    handler->onSetupStateChange(6);
    EXPECT_EQ(wakeLocks(), (Locks{{0x55, 1}}));
    report("i:3");
    EXPECT_TRUE(log.waitFor("LIMITED_SILENCE"));
    EXPECT_TRUE(handler->isWakeLockHeld());  // always, in treatment 0

    EXPECT_EQ(writeProperty(Handler::MODE_PROPERTY, 3), 0);
    EXPECT_TRUE(eventually([&] { return treatmentProperty() == "3"; }));
    EXPECT_FALSE(handler->isWakeLockHeld());
    EXPECT_EQ(wakeLocks(), (Locks{{0x54, 0}}));  // the old lock closed with its owner
    report("i:2");
    EXPECT_TRUE(log.waitFor("LIMITED_SOUND_DETECTED"));
    EXPECT_FALSE(handler->isWakeLockHeld());

    EXPECT_EQ(writeProperty(Handler::MODE_PROPERTY, 7), 0);
    EXPECT_TRUE(log.waitFor("InvalidMode"));
    EXPECT_EQ(writeProperty(Handler::MODE_PROPERTY, 7), 0);
    EXPECT_TRUE(log.waitFor("DuplicateModeChange"));
    EXPECT_EQ(treatmentProperty(), "3");
    EXPECT_EQ(writeProperty(Handler::MODE_PROPERTY, 1), 0);
    EXPECT_TRUE(eventually([&] { return treatmentProperty() == "1"; }));
    EXPECT_EQ(wakeLocks(), (Locks{{0x55, 1}}));
}

// Low-power mode off: reports are ignored until a client writes 0.
TEST_F(LPMSoundStateEventHandlerTest, TheIgnorePropertyDropsReports) {
    ASSERT_TRUE(util::System::setProperty(Handler::LPM_ENABLED_PROPERTY, "0"));
    make();
    handler->onSetupStateChange(6);
    report("i:3");
    EXPECT_TRUE(log.waitFor("Ignoring LPM sound event"));
    EXPECT_TRUE(handler->isWakeLockHeld());
    EXPECT_EQ(writeProperty(Handler::IGNORE_PROPERTY, 0), 0);
    report("i:3");
    EXPECT_TRUE(eventually([&] { return !handler->isWakeLockHeld(); }));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
