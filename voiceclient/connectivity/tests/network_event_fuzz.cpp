// A unified network event's record as the event manager delivers it.
#include <cstddef>
#include <cstdint>

#include "vantor/connectivity/AutoWifiUpdateManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::vantorApp::AutoWifiUpdateManager;
    corvane::vantorApp::UnifiedNetworkEvent event;
    const uint32_t eventId = size > 0 ? (1u << (data[0] % 8)) : 0;
    if (AutoWifiUpdateManager::decodeNetworkEvent(data, size, eventId, &event) && event.ssid.size() > 32)
        __builtin_trap();
    return 0;
}
