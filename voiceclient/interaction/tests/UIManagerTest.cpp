// The client's events as the console shows them. Each case ends with a
// marker event; once its box is in the log, every earlier event was handled.
#include <gtest/gtest.h>

#include "port/testing/log_capture.h"
#include "vantor/interaction/ConsolePrinter.h"
#include "vantor/interaction/UIManager.h"

namespace corvane {
namespace vantorApp {
namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using Strings = std::vector<std::string>;

class UIManagerTest : public ::testing::Test {
protected:
    // The framed texts printed up to the marker, in order.
    Strings printedUpToMarker() {
        manager.printInvalidOption();
        EXPECT_TRUE(log.waitFor("Invalid Option")) << log.dump();
        Strings out;
        for (const auto& line : log.lines()) {
            if (line.tag != "VantorApp") continue;
            const auto start = line.text.find("#       ");
            const auto end = line.text.rfind("       #");
            if (start == std::string::npos || end == std::string::npos) continue;
            const std::string text = line.text.substr(start + 8, end - start - 8);
            if (text == "Invalid Option") break;
            EXPECT_EQ(line.text + "\n", ConsolePrinter::frame(text));
            out.push_back(text);
        }
        log.clear();
        return out;
    }

    port::testing::LogCapture log;
    UIManager manager;
};

TEST_F(UIManagerTest, ConnectionChangesPrintOnceEach) {
    using Status = UIManager::ConnectionStatus;
    const auto reason = UIManager::ConnectionReason::SUCCESS;
    manager.onConnectionStatusChanged(Status::DISCONNECTED, reason);  // as it starts: nothing
    manager.onConnectionStatusChanged(Status::PENDING, reason);
    manager.onConnectionStatusChanged(Status::CONNECTED, reason);
    manager.onConnectionStatusChanged(Status::CONNECTED, reason);
    manager.onConnectionStatusChanged(Status::DISCONNECTED, reason);
    manager.onConnectionStatusChanged(static_cast<Status>(7), reason);  // stored, not printed
    manager.onConnectionStatusChanged(Status::DISCONNECTED, reason);
    EXPECT_EQ(printedUpToMarker(),
              (Strings{"Connecting...", "Connected", "Client not connected!", "Client not connected!"}));
}

TEST_F(UIManagerTest, SettingsSpeakersAndIndicatorAreSpelledOut) {
    using Source = sdk::SpeakerManagerObserverInterface::Source;
    manager.onSettingChanged("locale", "de-DE");
    manager.onSpeakerSettingsChanged(Source::DIRECTIVE, sdk::ChannelVolumeType::QVX_SPEAKER_VOLUME, {35, false});
    manager.onSpeakerSettingsChanged(static_cast<Source>(9), static_cast<sdk::ChannelVolumeType>(4), {-1, true});
    manager.onSpeakerSettingsChanged(Source::EXTERNAL_CLIENT, sdk::ChannelVolumeType::QVX_ALERTS_VOLUME, {100, false});
    for (int state : {0, 1, 2, 3}) manager.onSetIndicator(state);
    EXPECT_EQ(printedUpToMarker(),
              (Strings{"locale set to de-DE", "SOURCE:DIRECTIVE TYPE:QVX_SPEAKER_VOLUME VOLUME:35 MUTE:0",
                       "SOURCE:UNKNOWN TYPE:UNKNOWN_CHANNEL_VOLUME_TYPE VOLUME:-1 MUTE:1",
                       "SOURCE:EXTERNAL_CLIENT TYPE:QVX_ALERTS_VOLUME VOLUME:100 MUTE:0",
                       "NOTIFICATION INDICATOR STATE: OFF", "NOTIFICATION INDICATOR STATE: ON",
                       "NOTIFICATION INDICATOR STATE: UNDEFINED", "NOTIFICATION INDICATOR STATE: UNKNOWN STATE"}));
}

// A report counts as new only when both its state and its error changed;
// only the fatal state prints.
TEST_F(UIManagerTest, OnlyANewFatalCapabilitiesReportPrints) {
    using State = UIManager::CapabilitiesState;
    using Error = UIManager::CapabilitiesError;
    const struct {
        State state;
        Error error;
        bool printed;
    } rows[] = {
        {State::FATAL_ERROR, Error::UNINITIALIZED, false},  // error unchanged: ignored, not stored
        {State::FATAL_ERROR, Error::FORBIDDEN, true},
        {State::FATAL_ERROR, Error::BAD_REQUEST, false},      // state as last stored
        {State::RETRIABLE_ERROR, Error::FORBIDDEN, false},    // error as last stored
        {State::SUCCESS, Error::SUCCESS, false},              // new, not fatal
        {State::FATAL_ERROR, Error::UNKNOWN_ERROR, true},
    };
    for (const auto& row : rows) {
        manager.onCapabilitiesStateChange(row.state, row.error, {}, {});
        EXPECT_EQ(printedUpToMarker(), row.printed ? Strings{"UNRECOVERABLE CAPABILITIES API ERROR"} : Strings{})
            << static_cast<int>(row.state) << "/" << static_cast<int>(row.error);
    }
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
