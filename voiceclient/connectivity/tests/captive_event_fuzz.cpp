// The captive-portal event's payload as the event manager delivers it.
#include <cstddef>
#include <cstdint>

#include "vantor/connectivity/InternetConnectionMonitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvane::vantorApp::InternetConnectionMonitor::CaptivePortalState state;
    if (corvane::vantorApp::InternetConnectionMonitor::decodeCaptiveEvent(data, uint32_t(size), &state) &&
        (state < 0 || state > 2))
        __builtin_trap();
    return 0;
}
