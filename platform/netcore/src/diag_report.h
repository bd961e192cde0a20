// The Wi-Fi diagnostics' bookkeeping: the clock helpers, the test result
// word and the report that clients read (a fixed little-endian record).
#ifndef NETCORE_DIAG_REPORT_H
#define NETCORE_DIAG_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "ujo_osal.h"

namespace netcore {

// ---- time helpers on the service clock ----
// Reads the clock into `time`; 0 or the clock's negative status (logged).
int diagGetTime(ujoTime_spec_t *time);
// Milliseconds from `time` to now, rounded to the nearest millisecond.
uint64_t diagElapsedMs(const ujoTime_spec_t &time);
ujoTime_spec_t diagMsToTimeSpec(uint64_t ms);
uint64_t diagTimeSpecToMs(const ujoTime_spec_t &time);  // truncated

// ---- report ----
constexpr size_t kDiagReportSize = 104;
enum DiagStatus : uint32_t { kDiagUnknown = 0, kDiagGood = 1, kDiagBad = 2, kDiagLocal = 3 };
enum DiagTarget : int { kTargetLocalhost = 0, kTargetGateway, kTargetNs1, kTargetNs2, kTargetNs3, kTargetCount };

// Clears the test result word, the report and the captive-portal flag.
void diagReportReset();
// The HTTP byte of the test result word: passed 0x1B, failed 0x09, cleared 0.
void diagRecordHttpPassed();
void diagRecordHttpFailed();
void diagClearTestResult();
// Ping byte of one target: 3 reachable, 1 unreachable, plus 4 when the
// target is the gateway's address.
void diagRecordPing(int target, bool reachable, bool isGateway);
// The result word: byte 0 HTTP, bytes 1 to 5 the targets in order (a 32-bit
// word cannot hold all six bytes, so it is handed out as 64 bits).
uint64_t diagTestResult();
// Sets a target's ping byte back to 0 (not tested).
void diagClearPing(int target);
uint8_t diagPingByte(int target);  // 0 for a target out of range

// Report updates, all under the diagnostics mutex.
void diagReportSuccess(uint64_t latencyMs);
void diagReportFailure();
void diagSetPingStats(int target, uint8_t received, uint8_t lost, uint64_t averageMs);
void diagSetStatus(uint32_t status);
// Starts a round's HTTP statistics afresh (counts and latency zero).
void diagClearHttpStats();
void diagSetCaptivePortalAuth(bool authenticated);
bool diagCaptivePortalAuth();
// Copies the encoded report into `out` (kDiagReportSize bytes).
void diagGetReport(uint8_t *out);

}  // namespace netcore

#endif
