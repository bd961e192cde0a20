/* The states the voice client's components tell one another about: setup
 * progress, the network connection, the cloud registration and the
 * low-power mode's sound detection. Their names are for logs. */
#ifndef VANTOR_CONNECTIVITY_SHARED_STATES_H
#define VANTOR_CONNECTIVITY_SHARED_STATES_H

#include <cstdint>
#include <string>

#include "vantorapp/RegistrationStatus.h"

namespace corvane {
namespace vantorApp {

enum SetupState : int32_t {
    INITIALIZING = 0,
    OOBE_STARTED = 1,
    AWAITING_OOBE_TERMINATION = 2,
    DOWNLOADING_ASSETS = 3,
    APPLYING_DAY0_OTA = 4,
    SETUP_FAILED = 5,
    SETUP_COMPLETE = 6,
    CONNECTING = 7,
    OOBE_STARTED_FOR_NETWORK_DISCONNECT = 8,
};

enum class NetworkConnectionState : int {
    // The platform's network state is not "connected".
    DISCONNECTED = 0,
    // Connected, but the captive-portal check has not passed.
    CONNECTED_TO_NETWORK = 1,
    // Connected and past the captive-portal check.
    CONNECTED_TO_INTERNET = 2,
};

enum LPMSoundState : int {
    SOUND_DETECTED = 0,
    SILENCE = 1,
    LIMITED_SOUND_DETECTED = 2,
    LIMITED_SILENCE = 3,
};

// "UNKNOWN" for a value outside the table.
std::string setupStateToString(int state);
std::string networkConnectionStateToString(NetworkConnectionState state);
// "UNKNOWN STATE" for a value outside the table.
std::string registrationStatusToString(RegistrationStatus status);

}  // namespace vantorApp
}  // namespace corvane

#endif
