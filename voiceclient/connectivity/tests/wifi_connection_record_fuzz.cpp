// The Wi-Fi manager's connected-event payload as the event manager
// delivers it: any bytes, any length.
#include <cstddef>
#include <cstdint>

#include "vantor/connectivity/UjoWiFiManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvane::vantorApp::UjoWiFiManager::WiFiProfile profile;
    const bool decoded = corvane::vantorApp::UjoWiFiManager::profileOfConnection(data, size, &profile);
    // A record is 76 bytes; its name never reaches past it.
    if (decoded != (size >= 76) || profile.ssid.size() > 70) __builtin_trap();
    return 0;
}
