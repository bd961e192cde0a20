// The Wi-Fi analyzers: the instant signal reading, and the histories of
// RSSI, latency, packet loss and connection status sampled every five
// minutes while a Wi-Fi network is connected. Hooks, polls and runs all
// run on the dispatcher thread.
#include <cstring>

#include "analyzer_report.h"
#include "history.h"
#include "lurex_wifi.h"
#include "ujo_log.h"
#include "ujo_netmgr.h"
#include "ujo_wifimgr.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr const char *kUnit = "wifi_analyzers.cpp";
constexpr uint8_t kMaxBars = 5;
constexpr uint32_t kPollSeconds = 300;

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

lurexInference_t networkRecord(uint32_t code, uint32_t severity) {
    return lurex::inferenceRecord(code, LUREX_RESOURCE_NETWORK, severity);
}

using lurex::reportAndFinish;

// --- signal strength --------------------------------------------------

// Code and severity of a reading of 0 to 5 bars.
const struct {
    uint32_t code;
    uint32_t severity;
} kByBars[kMaxBars + 1] = {{4, 3}, {3, 2}, {1, 1}, {2, 0}, {0, 0}, {0, 0}};

// The Wi-Fi manager's reading: RSSI (dBm) and bars; false when it failed.
bool readSignal(int32_t *rssi, uint8_t *bars) {
    uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE] = {};
    uint8_t signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE] = {};
    const bool ok = ujoWifiMgr_getStatisticsDataInfo(statistics, signal) == 0;
    *rssi = int8_t(signal[UJO_WIFIMGR_STATISTICS_RSSI]);
    *bars = signal[UJO_WIFIMGR_STATISTICS_BARS];
    return ok;
}

void runSignalStrength(const lurexAnalysisContext_t *context) {
    const char *name = "WifiSignalStrengthAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    // The signal block: RSSI (32-bit, little-endian), then the bars.
    uint8_t block[LUREX_SIGNAL_SIZE] = {};
    int32_t rssi = 0;
    uint8_t bars = 0;
    lurexInference_t r;
    if (!readSignal(&rssi, &bars)) {
        const char *text = "Error getting wifi mgr getStatisticsData results";
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s", kUnit, __LINE__, text);
        r = networkRecord(LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN, LUREX_SEVERITY_UNKNOWN);
        r.error = 1;
        r.message = text;
    } else {
        put32(block, uint32_t(rssi));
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
    reportAndFinish(name, context, &r, start);
}

// --- a poll and its connection -----------------------------------------

struct Poll {
    ujoDispatcher_work_t work = nullptr;
    bool polling = false;
    bool connected = false;
    lurexConnection_t current = {};

    void connect(const lurexConnection_t *c) {
        current = *c;
        connected = true;
    }
    void drop() {
        connected = false;
        current = lurexConnection_t{};
    }
    // Schedules the poll unless it runs; true when it was scheduled now.
    bool schedule(lurexCall_t function) {
        if (polling) return false;
        if (lurexSchedulePoll(&work, kPollSeconds, kPollSeconds, function) != 0) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error scheduling periodic polling", kUnit, __LINE__);
            work = nullptr;
            return false;
        }
        polling = true;
        return true;
    }
    // Cancels a running poll; true when it was cancelled.
    bool cancel() {
        if (!polling) return false;
        if (lurexCancelWork(work) != 0) return false;
        work = nullptr;
        polling = false;
        return true;
    }
};

// The network manager's report of the connection's interface, zeroed when
// it fails (logging `failure`).
void readReport(const lurexConnection_t &c, uint8_t *report, const char *failure) {
    std::memset(report, 0, UJO_NETMGR_DIAGS_REPORT_SIZE);
    if (ujoNetMgr_getDiagsReport(int(c.interfaceType), report) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s", kUnit, __LINE__, failure);
        std::memset(report, 0, UJO_NETMGR_DIAGS_REPORT_SIZE);
    }
}

// --- Wi-Fi diagnostics (RSSI history) ------------------------------------

struct RssiState {
    Poll poll;
    int32_t sum = 0;
    uint32_t count = 0;
    uint8_t block[LUREX_RSSI_HISTORY_SIZE] = {};
};
RssiState gRssi;

char rssiLetter(int32_t rssi) {
    if (rssi == 0) return 'X';
    if (rssi >= -50 && rssi <= -1) return 'A';
    if (rssi >= -70 && rssi <= -51) return 'B';
    if (rssi >= -80 && rssi <= -71) return 'C';
    if (rssi >= -100 && rssi <= -81) return 'D';
    return 'E';
}

void rssiPoll(uintptr_t) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Collecting WIFI metrics");
    if (!gRssi.poll.connected) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: No current connection. Bad state", kUnit, __LINE__);
        return;
    }
    int32_t rssi = 0;
    uint8_t bars = 0;
    if (readSignal(&rssi, &bars)) {
        gRssi.sum += rssi;
        gRssi.count++;
    } else {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error getting wifi mgr getStatisticsData results", kUnit, __LINE__);
        rssi = 0;
    }
    lurex::addRssiLetter(gRssi.block, gRssi.poll.current, rssiLetter(rssi), lurex::nowMs());
}

void wifiDiagsConnected(const lurexConnection_t *c) {
    gRssi.poll.connect(c);
    rssiPoll(0);
    if (gRssi.poll.schedule(rssiPoll))
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Device connected to Wifi. WifiDiags periodic polling scheduled");
}

void wifiDiagsDisconnected(const lurexConnection_t *) {
    if (gRssi.poll.cancel()) ujo_log(0, UJO_LOG_DEBUG, kTag, "Device disconnected. WifiDiags periodic polling cancelled");
    gRssi.poll.drop();
}

// Code and severity of an average RSSI.
lurexInference_t byAverage(int32_t average) {
    if (average >= -50 && average <= -1) return networkRecord(0, LUREX_SEVERITY_INFO);
    if (average >= -70 && average <= -51) return networkRecord(2, LUREX_SEVERITY_INFO);
    if (average >= -80 && average <= -71) return networkRecord(1, LUREX_SEVERITY_WARNING);
    if (average >= -100 && average <= -81) return networkRecord(3, LUREX_SEVERITY_MAJOR);
    return networkRecord(4, LUREX_SEVERITY_CRITICAL);
}

void runWifiDiags(const lurexAnalysisContext_t *context) {
    const char *name = "WifiDiagsAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    const int32_t average = gRssi.count == 0 ? 0 : gRssi.sum / int32_t(gRssi.count);
    lurexInference_t r;
    if (average == 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Unexpected avg RSSI level", kUnit, __LINE__);
        r = networkRecord(LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN, LUREX_SEVERITY_UNKNOWN);
    } else {
        r = byAverage(average);
    }
    gRssi.sum = 0;
    gRssi.count = 0;
    r.metadata = gRssi.block;
    r.metadataLength = sizeof(gRssi.block);
    reportAndFinish(name, context, &r, start);
    std::memset(gRssi.block, 0, sizeof(gRssi.block));
}

void deinitWifiDiags() {
    std::memset(gRssi.block, 0, sizeof(gRssi.block));
    gRssi.poll.drop();
    if (gRssi.poll.polling && !gRssi.poll.cancel())
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error when attempting to Cancel WifiDiags periodic polling", kUnit, __LINE__);
    gRssi.sum = 0;
    gRssi.count = 0;
}

// --- latency and packet loss (the ping poll) ----------------------------

constexpr size_t kGatewayReceived = 24, kGatewayLost = 25, kHttpPassed = 88, kHttpLatency = 96;
constexpr uint32_t kNoMinimum = 0xFFFFFFFFu;
constexpr uint16_t kMaxSamples = 0xFFFF;

struct PingState {
    Poll poll;
    // The latency block: minimum, maximum, average, last.
    uint32_t minimum = kNoMinimum, maximum = 0, average = 0, last = 0;
    uint16_t samples = 0;
    uint8_t lossBlock[LUREX_LETTER_HISTORY_SIZE] = {};

    void resetLatency() {
        minimum = kNoMinimum;
        maximum = average = last = 0;
        samples = 0;
    }
};
PingState gPing;

void addLatency(uint64_t latency) {
    const uint32_t high = uint32_t(latency >> 32), low = uint32_t(latency);
    gPing.last = low;
    // The count stops at its 16-bit maximum: wrapping to 0 would divide by it.
    if (gPing.samples < kMaxSamples) gPing.samples++;
    if (high == 0 && low < gPing.minimum) gPing.minimum = low;
    if (high != 0 || latency > gPing.maximum) gPing.maximum = low;
    const uint64_t n = gPing.samples;
    gPing.average = n == 1 ? low : uint32_t((uint64_t(gPing.average) * (n - 1) + latency) / n);
}

char lossLetter(uint8_t received, uint8_t lost) {
    const uint8_t total = uint8_t(received + lost);
    if (total == 0) return 'X';
    const uint8_t percent = uint8_t(lost * 100 / total);
    if (percent < 20) return 'A';
    if (percent < 40) return 'B';
    if (percent < 60) return 'C';
    if (percent < 80) return 'D';
    return 'E';
}

void pingPoll(uintptr_t) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Collecting Wifi Latency and Packet loss metrics");
    if (!gPing.poll.connected) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: No connection. Bad state", kUnit, __LINE__);
        return;
    }
    uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE];
    readReport(gPing.poll.current, report, "Error getting wifi diags report");
    if (report[kHttpPassed] != 0) addLatency(get64(report + kHttpLatency));
    lurex::addLetter(gPing.lossBlock, true, gPing.poll.current, lossLetter(report[kGatewayReceived], report[kGatewayLost]));
}

void latencyConnected(const lurexConnection_t *c) {
    gPing.poll.connect(c);
    pingPoll(0);
    if (gPing.poll.schedule(pingPoll))
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Device connected to Wifi. Wifi Ping metrics periodic polling scheduled");
}

void latencyDisconnected(const lurexConnection_t *) {
    pingPoll(0);
    if (gPing.poll.cancel())
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Device disconnected. Wifi Ping metrics periodic polling cancelled");
    gPing.poll.drop();
}

void runLatency(const lurexAnalysisContext_t *context) {
    const char *name = "WifiLatencyAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    lurexInference_t r = gPing.samples > 0 ? networkRecord(LUREX_WIFI_LATENCY_STATS, LUREX_SEVERITY_INFO)
                                           : networkRecord(LUREX_WIFI_LATENCY_STATS_UNKNOWN, LUREX_SEVERITY_UNKNOWN);
    uint8_t block[LUREX_LATENCY_SIZE];
    put32(block, gPing.minimum);
    put32(block + 4, gPing.maximum);
    put32(block + 8, gPing.average);
    put32(block + 12, gPing.last);
    r.metadata = block;
    r.metadataLength = sizeof(block);
    reportAndFinish(name, context, &r, start);
    gPing.resetLatency();
}

void runPacketLoss(const lurexAnalysisContext_t *context) {
    const char *name = "WifiPacketLossAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    lurexInference_t r = lurex::letterEntries(gPing.lossBlock, true) > 0
                             ? networkRecord(LUREX_WIFI_PACKET_LOSS_STATS, LUREX_SEVERITY_INFO)
                             : networkRecord(LUREX_WIFI_PACKET_LOSS_STATS_UNKNOWN, LUREX_SEVERITY_UNKNOWN);
    r.metadata = gPing.lossBlock;
    r.metadataLength = sizeof(gPing.lossBlock);
    reportAndFinish(name, context, &r, start);
    std::memset(gPing.lossBlock, 0, sizeof(gPing.lossBlock));
}

void deinitLatency() {
    if (gPing.poll.polling && !gPing.poll.cancel())
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error when attempting to Cancel Latency periodic polling", kUnit, __LINE__);
    gPing.poll.polling = false;
    gPing.poll.work = nullptr;
    gPing.poll.drop();
    gPing.resetLatency();
    std::memset(gPing.lossBlock, 0, sizeof(gPing.lossBlock));
}

// --- connection status -------------------------------------------------

struct StatusState {
    Poll poll;
    uint8_t block[LUREX_LETTER_HISTORY_SIZE] = {};
};
StatusState gStatus;

// The letter of a connection status: unknown, good, bad, local; any other
// value is recorded as unknown.
char statusLetter(uint32_t state) {
    static const char kLetters[] = {'X', 'G', 'B', 'L'};
    return state < sizeof(kLetters) ? kLetters[state] : 'X';
}

void statusPoll(uintptr_t) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Collecting ConnectionStatus metrics");
    if (!gStatus.poll.connected) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Bad state. No current connection", kUnit, __LINE__);
        return;
    }
    uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE];
    readReport(gStatus.poll.current, report, "Error getting network diags report");
    lurex::addLetter(gStatus.block, false, gStatus.poll.current, statusLetter(get32(report)));
}

void statusConnected(const lurexConnection_t *c) {
    gStatus.poll.connect(c);
    statusPoll(0);
    gStatus.poll.schedule(statusPoll);
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Device connected to Wifi. ConnectionStatus periodic polling scheduled");
}

void statusDisconnected(const lurexConnection_t *c) {
    gStatus.poll.connect(c);
    statusPoll(0);
    gStatus.poll.cancel();
    gStatus.poll.drop();
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Device disconnected. ConnectionStatus periodic polling cancelled");
}

void runConnectionStatus(const lurexAnalysisContext_t *context) {
    const char *name = "ConnectionStatusAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    lurexInference_t r = lurex::letterEntries(gStatus.block, false) > 0
                             ? networkRecord(LUREX_CONNECTION_STATUS_STATS, LUREX_SEVERITY_INFO)
                             : networkRecord(LUREX_CONNECTION_STATUS_STATS_UNKNOWN, LUREX_SEVERITY_UNKNOWN);
    r.metadata = gStatus.block;
    r.metadataLength = sizeof(gStatus.block);
    reportAndFinish(name, context, &r, start);
    std::memset(gStatus.block, 0, sizeof(gStatus.block));
}

void deinitConnectionStatus() {
    if (gStatus.poll.polling && !gStatus.poll.cancel())
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error when attempting to Cancel ConnectionStatus periodic polling", kUnit,
                __LINE__);
    gStatus.poll.polling = false;
    gStatus.poll.work = nullptr;
    gStatus.poll.drop();
    std::memset(gStatus.block, 0, sizeof(gStatus.block));
}

}  // namespace

extern "C" const lurexAnalyzer_t lurexWifiSignalStrengthAnalyzer = {
    LUREX_RESOURCE_NETWORK, "WifiSignalStrengthAnalyzer", runSignalStrength, nullptr, nullptr, nullptr, nullptr, 0};
extern "C" const lurexAnalyzer_t lurexWifiDiagsAnalyzer = {LUREX_RESOURCE_NETWORK, "WifiDiagsAnalyzer", runWifiDiags,
                                                           nullptr, deinitWifiDiags, wifiDiagsConnected,
                                                           wifiDiagsDisconnected, 0};
extern "C" const lurexAnalyzer_t lurexConnectionStatusAnalyzer = {
    LUREX_RESOURCE_NETWORK, "ConnectionStatusAnalyzer", runConnectionStatus, nullptr, deinitConnectionStatus,
    statusConnected, statusDisconnected, 0};
extern "C" const lurexAnalyzer_t lurexWifiLatencyAnalyzer = {LUREX_RESOURCE_NETWORK, "WifiLatencyAnalyzer", runLatency,
                                                             nullptr, deinitLatency, latencyConnected,
                                                             latencyDisconnected, 0};
extern "C" const lurexAnalyzer_t lurexWifiPacketLossAnalyzer = {
    LUREX_RESOURCE_NETWORK, "WifiPacketLossAnalyzer", runPacketLoss, nullptr, nullptr, nullptr, nullptr, 0};
