#include <sys/time.h>

#include <cstring>

#include "lurex_wifi.h"
#include "ujo_log.h"
#include "ujo_wifimgr.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr const char *kUnit = "wifi_analyzers.cpp";
constexpr uint8_t kMaxBars = 5;

uint64_t nowMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000;
}

lurexInference_t networkRecord(uint32_t code, uint32_t severity) {
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = code;
    r.resource = LUREX_RESOURCE_NETWORK;
    r.severity = severity;
    return r;
}

// Code and severity of a reading of 0 to 5 bars.
const struct {
    uint32_t code;
    uint32_t severity;
} kByBars[kMaxBars + 1] = {{4, 3}, {3, 2}, {1, 1}, {2, 0}, {0, 0}, {0, 0}};

void runSignalStrength(const lurexAnalysisContext_t *context) {
    const char *name = "WifiSignalStrengthAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = nowMs();
    uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE] = {};
    uint8_t signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE] = {};
    // The signal block: RSSI (32-bit, little-endian), then the bars.
    uint8_t block[LUREX_SIGNAL_SIZE] = {};
    lurexInference_t r;
    if (ujoWifiMgr_getStatisticsDataInfo(statistics, signal) != 0) {
        const char *text = "Error getting wifi mgr getStatisticsData results";
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s", kUnit, __LINE__, text);
        r = networkRecord(LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN, LUREX_SEVERITY_UNKNOWN);
        r.error = 1;
        r.message = text;
    } else {
        const int32_t rssi = int8_t(signal[UJO_WIFIMGR_STATISTICS_RSSI]);
        const uint8_t bars = signal[UJO_WIFIMGR_STATISTICS_BARS];
        for (int i = 0; i < 4; ++i) block[i] = uint8_t(uint32_t(rssi) >> (8 * i));
        block[4] = bars;
        if (bars > kMaxBars) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unexpected RSSI level", kUnit, __LINE__);
            r = networkRecord(LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN, LUREX_SEVERITY_CRITICAL);
        } else {
            r = networkRecord(kByBars[bars].code, kByBars[bars].severity);
        }
        r.metadata = block;
        r.metadataLength = sizeof(block);
    }
    lurexReportInference(name, context, &r);
    lurexReportCompletion(name, context);
    reportAnalyzerTime(start, name);
}

}  // namespace

extern "C" const lurexAnalyzer_t lurexWifiSignalStrengthAnalyzer = {
    LUREX_RESOURCE_NETWORK, "WifiSignalStrengthAnalyzer", runSignalStrength, nullptr, nullptr, nullptr, nullptr, 0};
