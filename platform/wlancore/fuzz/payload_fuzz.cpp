// The host's texts: network payloads and scan options.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Payload.h"
#include "wlancore/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const wlan::NetworkItem item = wlan::parseNetworkPayload(text.c_str());
    if (item.secured != "" && item.secured != "yes") __builtin_trap();
    try {
        wlan::limitedCount(wlan::scanLimit(text.c_str()), 200);
    } catch (const wlan::Exception &) {}
    return 0;
}
