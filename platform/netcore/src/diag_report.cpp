// Diagnostics report and result word. The report is read by IPC clients
// while the network manager's thread writes it, so it lives behind one mutex
// and is handed out only as an encoded copy.
#include "diag_report.h"

#include <mutex>

#include "netsvc_internal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr int kMonotonicClock = 1;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerS = 1000000000;
constexpr uint8_t kHttpPassed = 0x1B;
constexpr uint8_t kHttpFailed = 0x09;
constexpr uint8_t kPingReachable = 3;
constexpr uint8_t kPingUnreachable = 1;
constexpr uint8_t kPingIsGateway = 4;
constexpr size_t kStatsSize = 16;
constexpr size_t kPingStatsOffset = 8;
constexpr size_t kHttpStatsOffset = 88;
constexpr size_t kAverageOffset = 8;

struct Stats {
    uint8_t first = 0;   // received / passed
    uint8_t second = 0;  // lost / failed
    uint64_t millis = 0; // average round trip / last latency
};

struct Report {
    uint32_t status = kDiagUnknown;
    Stats ping[kTargetCount];
    Stats http;
};

std::mutex gMutex;
Report gReport;
uint8_t gResult[8];  // byte 0 HTTP, bytes 1..5 ping targets
bool gCaptiveAuth = false;

bool validTarget(int target) { return target >= 0 && target < kTargetCount; }

void writeU64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void encodeStats(const Stats &s, uint8_t *out) {
    out[0] = s.first;
    out[1] = s.second;
    writeU64(out + kAverageOffset, s.millis);
}

}  // namespace

int diagGetTime(ujoTime_spec_t *time) {
    int rc = ujoTime_clockTime(kMonotonicClock, time);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: Error: cannot get ujo time.", kMod);
    return rc;
}

uint64_t diagElapsedMs(const ujoTime_spec_t &time) {
    ujoTime_spec_t now{};
    if (diagGetTime(&now) != 0) return 0;
    int64_t ns = (now.seconds - time.seconds) * static_cast<int64_t>(kNsPerS) + (now.nanoseconds - time.nanoseconds);
    if (ns < 0) return 0;  // a record from the future has no elapsed time
    return (static_cast<uint64_t>(ns) + kNsPerMs / 2) / kNsPerMs;
}

ujoTime_spec_t diagMsToTimeSpec(uint64_t ms) {
    ujoTime_spec_t t{};
    t.seconds = static_cast<int64_t>(ms / 1000);
    t.nanoseconds = static_cast<int64_t>((ms % 1000) * kNsPerMs);
    return t;
}

uint64_t diagTimeSpecToMs(const ujoTime_spec_t &time) {
    return (static_cast<uint64_t>(time.seconds) * kNsPerS + static_cast<uint64_t>(time.nanoseconds)) / kNsPerMs;
}

void diagReportReset() {
    std::lock_guard<std::mutex> lock(gMutex);
    gReport = Report{};
    for (uint8_t &b : gResult) b = 0;
    gCaptiveAuth = false;
}

void diagRecordHttpPassed() {
    std::lock_guard<std::mutex> lock(gMutex);
    gResult[0] = kHttpPassed;
}

void diagRecordHttpFailed() {
    std::lock_guard<std::mutex> lock(gMutex);
    gResult[0] = kHttpFailed;
}

void diagClearTestResult() {
    std::lock_guard<std::mutex> lock(gMutex);
    gResult[0] = 0;
}

void diagRecordPing(int target, bool reachable, bool isGateway) {
    if (!validTarget(target)) return;
    std::lock_guard<std::mutex> lock(gMutex);
    uint8_t b = reachable ? kPingReachable : kPingUnreachable;
    if (isGateway) b |= kPingIsGateway;
    gResult[1 + target] = b;
}

uint64_t diagTestResult() {
    std::lock_guard<std::mutex> lock(gMutex);
    uint64_t word = 0;
    for (size_t i = 0; i < sizeof gResult; ++i) word |= static_cast<uint64_t>(gResult[i]) << (8 * i);
    return word;
}

void diagClearPing(int target) {
    if (!validTarget(target)) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gResult[1 + target] = 0;
}

uint8_t diagPingByte(int target) {
    if (!validTarget(target)) return 0;
    std::lock_guard<std::mutex> lock(gMutex);
    return gResult[1 + target];
}

void diagReportSuccess(uint64_t latencyMs) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gReport.http.first < UINT8_MAX) ++gReport.http.first;
    gReport.http.millis = latencyMs;
}

void diagReportFailure() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gReport.http.second < UINT8_MAX) ++gReport.http.second;
}

void diagSetPingStats(int target, uint8_t received, uint8_t lost, uint64_t averageMs) {
    if (!validTarget(target)) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gReport.ping[target] = Stats{received, lost, averageMs};
}

void diagSetStatus(uint32_t status) {
    std::lock_guard<std::mutex> lock(gMutex);
    gReport.status = status;
}

void diagClearHttpStats() {
    std::lock_guard<std::mutex> lock(gMutex);
    gReport.http = Stats{};
}

void diagSetCaptivePortalAuth(bool authenticated) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCaptiveAuth = authenticated;
}

bool diagCaptivePortalAuth() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCaptiveAuth;
}

void diagGetReport(uint8_t *out) {
    std::lock_guard<std::mutex> lock(gMutex);
    for (size_t i = 0; i < kDiagReportSize; ++i) out[i] = 0;
    writeU32(out, gReport.status);
    for (int t = 0; t < kTargetCount; ++t) encodeStats(gReport.ping[t], out + kPingStatsOffset + kStatsSize * t);
    encodeStats(gReport.http, out + kHttpStatsOffset);
}

}  // namespace netcore
