// The supplicant's metric texts, recorded into a device root of their own.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "port/testing/temp_root.h"
#include "ujo_log.h"
#include "wlancore/WifiMetrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static port::testing::TempRoot root("wmet");
    static const bool quiet = [] {
        ujoLog_setLevel(5);
        return true;
    }();
    (void)quiet;
    wlan::reportSupplicantMetric(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
