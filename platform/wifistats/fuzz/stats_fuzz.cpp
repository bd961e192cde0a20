// The driver's statistics and connection-status texts, as the manager reads
// them through the driver's fixtures.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "port/testing/temp_root.h"
#include "ujo_log.h"
#include "wifistats/WifiStatsManager.h"

// One input serves as both driver texts, so each parser sees it. The manager is new in each run; a
// shared one would answer from the readings cached for an earlier input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static port::testing::TempRoot root("wstat");
    static bool ready = [] {
        ujoLog_setLevel(5);
        // 2412 MHz gives channel 1. Below channel 1, read_stats stops before it asks for the
        // statistics.
        root.writeFile("/port/wlan/wlan0/frequency", "2412");
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char *>(data), size);
    root.writeFile("/port/wlan/wlan0/stats", text);
    root.writeFile("/port/wlan/wlan0/connstatus", text);
    wlan::WifiStatsManager stats("wlan0");
    stats.init();
    std::string out;
    stats.get_driver_stats(out);
    stats.get_traffic_stats(out);
    stats.get_qzm(out);
    return 0;
}
