#include "vantor/connectivity/SharedStates.h"

namespace corvane {
namespace vantorApp {

std::string setupStateToString(int state) {
    static const char* const kNames[] = {"INITIALIZING",
                                         "OOBE_STARTED",
                                         "AWAITING_OOBE_TERMINATION",
                                         "DOWNLOADING_ASSETS",
                                         "APPLYING_DAY0_OTA",
                                         "SETUP_FAILED",
                                         "SETUP_COMPLETE",
                                         "CONNECTING",
                                         "OOBE_STARTED_FOR_NETWORK_DISCONNECT"};
    if (state < 0 || state >= int(sizeof kNames / sizeof kNames[0])) return "UNKNOWN";
    return kNames[state];
}

std::string networkConnectionStateToString(NetworkConnectionState state) {
    switch (state) {
        case NetworkConnectionState::DISCONNECTED:
            return "DISCONNECTED";
        case NetworkConnectionState::CONNECTED_TO_NETWORK:
            return "CONNECTED_TO_NETWORK";
        case NetworkConnectionState::CONNECTED_TO_INTERNET:
            return "CONNECTED_TO_INTERNET";
    }
    return "UNKNOWN";
}

std::string registrationStatusToString(RegistrationStatus status) {
    switch (status) {
        case RegistrationStatus::UNREGISTERED:
            return "UNREGISTERED";
        case RegistrationStatus::REGISTERED:
            return "REGISTERED";
        case RegistrationStatus::UNKNOWN:
            return "UNKNOWN";
    }
    return "UNKNOWN STATE";
}

}  // namespace vantorApp
}  // namespace corvane
