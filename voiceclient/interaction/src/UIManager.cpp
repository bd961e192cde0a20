#include "vantor/interaction/UIManager.h"

#include "vantor/interaction/ConsolePrinter.h"

namespace corvane {
namespace vantorApp {
namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

constexpr int kFatalCapabilitiesState = 2;

const char* connectionText(int status) {
    switch (status) {
        case 2:
            return "Connected";
        case 1:
            return "Connecting...";
        case 0:
            return "Client not connected!";
        default:
            return nullptr;
    }
}

const char* sourceText(sdk::SpeakerManagerObserverInterface::Source source) {
    switch (static_cast<int>(source)) {
        case 0:
            return "DIRECTIVE";
        case 1:
            return "LOCAL_API";
        case 2:
            return "EXTERNAL_CLIENT";
        default:
            return "UNKNOWN";
    }
}

const char* indicatorText(int state) {
    switch (state) {
        case 0:
            return "OFF";
        case 1:
            return "ON";
        case 2:
            return "UNDEFINED";
        default:
            return "UNKNOWN STATE";
    }
}

}  // namespace

void UIManager::onConnectionStatusChanged(ConnectionStatus status, ConnectionReason) {
    m_executor.execute([this, status] {
        const int value = static_cast<int>(status);
        if (value == m_connectionStatus) return;
        m_connectionStatus = value;
        if (const char* text = connectionText(value)) ConsolePrinter::prettyPrint(text);
    });
}

void UIManager::onSettingChanged(const std::string& name, const std::string& value) {
    m_executor.execute([name, value] { ConsolePrinter::prettyPrint(name + " set to " + value); });
}

void UIManager::onSpeakerSettingsChanged(const Source& source, const sdk::ChannelVolumeType& type,
                                         const sdk::SpeakerInterface::SpeakerSettings& settings) {
    m_executor.execute([source, type, settings] {
        ConsolePrinter::prettyPrint(std::string("SOURCE:") + sourceText(source) +
                                    " TYPE:" + sdk::channelVolumeTypeToString(type) +
                                    " VOLUME:" + std::to_string(static_cast<int>(settings.volume)) +
                                    " MUTE:" + (settings.mute ? "1" : "0"));
    });
}

void UIManager::onSetIndicator(int state) {
    m_executor.execute(
        [state] { ConsolePrinter::prettyPrint(std::string("NOTIFICATION INDICATOR STATE: ") + indicatorText(state)); });
}

void UIManager::onCapabilitiesStateChange(CapabilitiesState state, CapabilitiesError error,
                                          const std::vector<std::string>&, const std::vector<std::string>&) {
    m_executor.execute([this, state, error] {
        const int newState = static_cast<int>(state);
        const int newError = static_cast<int>(error);
        // Either one unchanged counts as the same report.
        if (newState == m_capabilitiesState || newError == m_capabilitiesError) return;
        m_capabilitiesState = newState;
        m_capabilitiesError = newError;
        if (newState == kFatalCapabilitiesState) ConsolePrinter::prettyPrint("UNRECOVERABLE CAPABILITIES API ERROR");
    });
}

void UIManager::printInvalidOption() {
    m_executor.execute([] { ConsolePrinter::prettyPrint("Invalid Option"); });
}

}  // namespace vantorApp
}  // namespace corvane
