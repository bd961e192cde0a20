// Sampling and reporting run on the network manager's thread; the timer
// callback only posts message 14.
#include "wifi_metrics.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "netsvc_internal.h"
#include "qzm_metrics.h"
#include "statistic.h"
#include "ujo_wifihal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiMetrics";
constexpr const char *kLoggerTag = "UjoWifiMetricsLogger";
constexpr int kTimerExists = -26;
constexpr uint8_t kReportEvery = 29;
constexpr uint16_t kStaConnected = 7;
constexpr int kOuiClock = 3;
constexpr int64_t kOuiRepeatS = 43200;
constexpr size_t kStatsSize = 44;
constexpr size_t kCapabilitySize = 20;
constexpr uint16_t kVhtBase = 0x2000;
constexpr uint8_t kRateEntryFull = 255;

struct RateStats {
    uint8_t count = 0;
    uint16_t minimum = 0;
    uint16_t average = 0;
    uint16_t firstCode = 0;
};

struct Accumulator {
    int8_t signalA = 0, noise0 = 0, noise1 = 0, rssi0 = 0, rssi1 = 0;
    uint8_t channel = 0, bandwidth = 0;
    uint8_t txopAverage = 0, txopMinimum = 0, txopMaximum = 0;
    RateStats tx, rx;
    uint32_t samples = 0;
};

struct LastAp {
    int64_t seconds = 0;
    char band = 0;
    uint8_t bssid[5] = {};
    bool set = false;
};

ujoTime_timer_t gTimer = nullptr;
Accumulator gAcc;
uint8_t gReportCounter = kReportEvery;
LastAp gLastAp;
std::mutex gSourceMutex;

int halStats(uint8_t out[kStatsSize]) { return ujoWifiHal_getCoreWifiStats(out); }
int halCapability(uint8_t out[kCapabilitySize]) {
    return ujoWifiHal_getWifiCapability(reinterpret_cast<char *>(out), kCapabilitySize);
}
StatsFn gStats = halStats;
CapabilityFn gCapability = halCapability;

bool isLegacy(uint16_t code) { return code < kVhtBase; }

// VHT data rate per stream, 800 ns guard interval, truncated (Mbit/s).
constexpr uint16_t kVhtRates[4][10] = {
    {6, 13, 19, 26, 39, 52, 58, 65, 78, 86},
    {13, 27, 40, 54, 81, 108, 121, 135, 162, 180},
    {29, 58, 87, 117, 175, 234, 263, 292, 351, 390},
    {58, 117, 175, 234, 351, 468, 526, 585, 702, 780},
};

void restart(uint32_t ms, const char *failure) {
    const int rc = gTimer ? ujoTime_timerStart(gTimer, ms) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, kTag, failure, kMod, "ujoWifiMetrics_logMetrics");
}

void timerCb(void *) {
    ujoLog_log(0, kLogDebug, kTag, "%s: metrics_timer_cb", kMod);
    netMgrSetMsg(kMsgLogMetricsType);
}

int8_t smooth(int8_t old, int8_t sample) {
    if (old == 0) return sample;
    return static_cast<int8_t>(old - (old - sample) / 4);
}

void countRate(RateStats &e, uint16_t code) {
    const uint32_t rate = rateOfCode(code);
    if (e.count == kRateEntryFull || code == 0 || rate == 0) return;
    if (e.count == 0) {
        e.firstCode = code;
        e.minimum = e.average = static_cast<uint16_t>(rate);
        e.count = 1;
        return;
    }
    e.minimum = static_cast<uint16_t>(std::min<uint32_t>(e.minimum, rate));
    if (isLegacy(code) && !isLegacy(e.firstCode)) return;
    if (!isLegacy(code) && isLegacy(e.firstCode)) {
        e.count = 0;
        e.firstCode = code;
    }
    e.average = static_cast<uint16_t>((uint32_t(e.average) * e.count + rate) / (e.count + 1u));
    ++e.count;
}

void logStats(const uint8_t *s) {
    char line[256];
    snprintf(line, sizeof line,
             "rssi=%d;noise=%d;channel=%u;bw=%u;lasttxrate=0x%04hx;lastrxrate=0x%04hx;txframes=%lu;txfails=%lu;"
             "rxframes=%lu;rxcrc=%lu",
             int(int8_t(s[36])), int(int8_t(s[28])), unsigned(s[39]), unsigned(s[40]),
             static_cast<unsigned short>(s[32] | s[33] << 8), static_cast<unsigned short>(s[34] | s[35] << 8),
             static_cast<unsigned long>(readU32(s)), static_cast<unsigned long>(readU32(s + 8)),
             static_cast<unsigned long>(readU32(s + 12)), static_cast<unsigned long>(readU32(s + 16)));
    ujoLog_log(0, kLogInfo, kLoggerTag, "%s", line);
}

const char *modeText(uint32_t phy) {
    static const char *const modes[] = {"11b", "11g", "11n", "11ac", "11ax"};
    if (phy < 5) return modes[phy];
    ujoLog_log(0, kLogError, kTag, "%s: invalid phy mode: %d", kMod, int(phy));
    return "";
}

const char *securityName(uint32_t security) {
    static const char *const names[] = {"OPEN", "WEP", "WPA_PSK", "WPA2_PSK", "WPA_EAP"};
    if (security < 5) return names[security];
    ujoLog_log(0, kLogError, kTag, "%s: invalid network security: %d", kMod, int(security));
    return "";
}

void record(const char *operation, const std::string &metadata) {
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    qzmAddMetadata(&set, "%s", metadata.c_str());
    qzmRecord(operation, 1.0, "count", &set);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string rateMode(const RateStats &e, const char *mode, bool twoChains, uint8_t bandwidth) {
    if (isLegacy(e.firstCode)) return format("11ABG_BW%d", bandwidth);
    const bool ldpc = (e.firstCode >> 12) & 1;
    return format("%s%s_SS%d_BW%d", mode, ldpc ? "_LDPC" : "", twoChains ? 2 : 1, bandwidth);
}

void reportVendor(const char *band) {
    uint8_t info[UJO_WIFIHAL_CONNINFO_SIZE];
    stationConnectionInfo(info);
    if (!info[0] && !info[1] && !info[2]) return;
    ujoTime_spec_t now{};
    const bool clock = ujoTime_clockTime(kOuiClock, &now) == 0;
    if (gLastAp.set && gLastAp.band == band[0] && std::memcmp(gLastAp.bssid, info, 5) == 0 && clock &&
        now.seconds - gLastAp.seconds < kOuiRepeatS)
        return;
    record("wifi-oui", format("key=%s;metadata=%02x-%02x-%02x-%02x-%02x", band, info[0], info[1], info[2], info[3],
                              info[4] & 0xF0));
    gLastAp.set = true;
    gLastAp.seconds = now.seconds;
    gLastAp.band = band[0];
    std::memcpy(gLastAp.bssid, info, 5);
}

void report(const Accumulator &a, const uint8_t *capability) {
    const bool chain1 = a.rssi1 != 0;
    const int barA = calRssiBar(a.signalA), bar0 = calRssiBar(a.rssi0), bar1 = chain1 ? calRssiBar(a.rssi1) : -1;
    const int noise0 = calNoiseBar(a.noise0), noise1 = chain1 ? calNoiseBar(a.noise1) : -1;
    const int snr0 = calSnrBar(a.rssi0 - a.noise0), snr1 = chain1 ? calSnrBar(a.rssi1 - a.noise1) : -1;
    const char *mode = modeText(readU32(capability + 4));
    const char *band = a.channel < 15 ? "2G" : "5G";
    ujoLog_log(0, kLogInfo, kTag, "%s: Logging wifi metrics...", kMod);

    std::string m = format("key=%d;metadata=%d;metadata1=%s;metadata2=%d", barA, bar0, mode, a.bandwidth);
    if (bar1 != -1 && bar1 != bar0) m += format(";metadata3=%d", bar1);
    record("RSSILevel", m);
    m = format("key=%d;metadata=%d", a.channel, noise0);
    if (noise1 != -1 && noise1 != noise0) m += format(";metadata1=%d", noise1);
    record("NoiseLevel", m);
    m = format("key=%d;metadata=%d;metadata1=%d;metadata2=%u_BW%d", a.channel, snr0, bar0, unsigned(a.rx.average),
               a.bandwidth);
    if (snr1 != -1 && snr1 != snr0) m += format(";metadata3=%d", snr1);
    record("SNRLevel", m);
    record("Band", format("key=%d;metadata=%dMHz;metadata1=%s", a.channel, a.bandwidth, mode));
    if (a.rx.average)
        record("PhyRate", format("key=%s;metadata=%u;metadata1=%u;metadata2=%s;metadata3=%d", "Rx", a.rx.average,
                                 a.rx.minimum, rateMode(a.rx, mode, chain1, a.bandwidth).c_str(), bar0));
    if (a.tx.average)
        record("PhyRate", format("key=%s;metadata=%u;metadata1=%u;metadata2=%s;metadata3=%d", "Tx", a.tx.average,
                                 a.tx.minimum, rateMode(a.tx, mode, chain1, a.bandwidth).c_str(), barA));
    record("Txop", format("key=%d;metadata=%u;metadata1=%u;metadata2=%u;metadata3=%s", a.channel, a.txopAverage / 10u,
                          a.txopMinimum / 10u, a.txopMaximum / 10u, mode));

    qzmVlog("wifi-metrics-heartbeat", 1.0, "count", "heartbeat");
    uint8_t info[UJO_WIFIHAL_CONNINFO_SIZE];
    stationConnectionInfo(info);
    qzmVlog("wifi-security-type", 1.0, "count", securityName(readU32(info + 40)));
    if (stationIsStatic()) qzmVlog("wifi-static-network", 1.0, "count", band);
    if (stationIsHidden()) qzmVlog("wifi-hidden-network", 1.0, "count", band);
    reportVendor(band);
}

bool isConnected() {
    const bool connected = stationInState(kStaConnected) == 1;
    ujoLog_log(0, kLogDebug, kTag, "%s: ujoWifiSvc_staHsm: STA_STATE_CONNECTED is %s", kMod,
               connected ? "true" : "false");
    return connected;
}

void sample(const uint8_t *s) {
    Accumulator &a = gAcc;
    const uint32_t previous = a.samples++;
    a.signalA = smooth(a.signalA, int8_t(s[38]));
    a.rssi0 = smooth(a.rssi0, int8_t(s[36]));
    a.noise0 = smooth(a.noise0, int8_t(s[28]));
    if (readU32(s + 24) == 2) {
        a.rssi1 = smooth(a.rssi1, int8_t(s[37]));
        a.noise1 = smooth(a.noise1, int8_t(s[29]));
    }
    const uint8_t txop = std::min<uint8_t>(s[41], 100);
    if (previous == 0) {
        a.txopAverage = a.txopMinimum = a.txopMaximum = txop;
    } else {
        a.txopMinimum = std::min(a.txopMinimum, txop);
        a.txopMaximum = std::max(a.txopMaximum, txop);
        a.txopAverage = static_cast<uint8_t>((uint32_t(a.txopAverage) * previous + txop) / a.samples);
    }
    countRate(a.tx, static_cast<uint16_t>(s[32] | s[33] << 8));
    countRate(a.rx, static_cast<uint16_t>(s[34] | s[35] << 8));
    a.channel = s[39];
    a.bandwidth = s[40];
}

}  // namespace

uint32_t rateOfCode(uint16_t code) {
    if (code == 0) return 0;
    if (isLegacy(code)) return code & 0x3F;
    const unsigned mcs = code & 0x3F;
    const unsigned streams = ((code >> 6) & 0x3) + 1;
    const unsigned bandwidth = (code >> 8) & 0x7;
    if (mcs > 9 || bandwidth > 3) return 0;
    return kVhtRates[bandwidth][mcs] * streams;
}

void wifiMetricsSetSources(StatsFn stats, CapabilityFn capability) {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    gStats = stats ? stats : halStats;
    gCapability = capability ? capability : halCapability;
}

void wifiMetricsInit() {
    gAcc = Accumulator{};
    gReportCounter = kReportEvery;
    gLastAp = LastAp{};
    const int rc = ujoTime_timerNew(&gTimer, 0, 0, timerCb, nullptr);
    if (rc != 0 && rc != kTimerExists)
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s: wifi metrics timer create failed.", kMod, __func__);
}

void wifiMetricsStart() {
    const int rc = gTimer ? ujoTime_timerStart(gTimer, kMetricsPeriodMs) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: %s: wifi metrics timer start failed.", kMod, __func__);
}

void wifiMetricsStop() {
    const int rc = gTimer ? ujoTime_timerStop(gTimer) : kFail;
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: %s: wifi metrics timer stop failed.", kMod, __func__);
}

void wifiMetricsDeinit() {
    if (gTimer) ujoTime_timerDelete(gTimer);
    gTimer = nullptr;
}

void wifiMetricsLogMetrics() {
    constexpr const char *fn = "ujoWifiMetrics_logMetrics";
    if (stationNetworkState() != kNetConnected) {
        ujoLog_log(0, kLogInfo, kTag, "%s: %s: wifi disconnected", kMod, fn);
        if (gAcc.samples) gAcc = Accumulator{};
        restart(kMetricsPeriodMs, "%s: Error: %s: wifi WIFI_METRICS_PERIOD timer start failed.");
        return;
    }
    StatsFn statsFn;
    CapabilityFn capabilityFn;
    {
        std::lock_guard<std::mutex> lock(gSourceMutex);
        statsFn = gStats;
        capabilityFn = gCapability;
    }
    uint8_t stats[kStatsSize] = {};
    int rc = statsFn(stats);
    if (rc == kNotSupported) {
        ujoLog_log(0, kLogWarn, kTag, "%s: %s call ujoWifiHal_getCoreWifiStats is not supported", kMod, fn);
        return;
    }
    if (rc == UJO_WIFIHAL_PARTIAL) {
        restart(kMetricsRetryMs, "%s: Error: %s: wifi WIFI_STATISTICS_COLLECTION_PERIOD timer start failed.");
        return;
    }
    if (rc != 0) {
        ujoLog_log(0, kLogError, kTag, "%s: Error: %s: ujoWifiHal_getCoreWifiStats failed (%d)", kMod, fn, rc);
        restart(kMetricsPeriodMs, "%s: Error: %s: wifi WIFI_METRICS_PERIOD timer start failed.");
        return;
    }
    uint8_t capability[kCapabilitySize] = {};
    rc = capabilityFn(capability);
    if (rc != 0 && rc != kNotSupported) {
        ujoLog_log(0, kLogError, kTag, "%s: %s call ujoWifiHal_getWifiCapability failed(%d)", kMod, fn, rc);
        return;
    }
    logStats(stats);
    sample(stats);
    if (gReportCounter == kReportEvery) {
        if (isConnected()) {
            report(gAcc, capability);
            gReportCounter = 0;
        }
        gAcc = Accumulator{};
    } else {
        ++gReportCounter;
    }
    restart(kMetricsPeriodMs, "%s: Error: %s: wifi WIFI_METRICS_PERIOD timer start failed.");
}

}  // namespace netcore
