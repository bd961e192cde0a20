// The network service's HTTP probes on the cloud link's client context:
// captive-portal detection through the context's system messages, and the
// diagnostics' primary and backup connection tests, each a plain HTTP fetch
// whose body must carry a marker. Probes run asynchronously; their results
// reach the network manager as message types.
#ifndef NETCORE_HTTP_TEST_H
#define NETCORE_HTTP_TEST_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ujo_osal.h"

namespace netcore {

enum HttpResult : int {
    kHttpNone = 0,         // nothing yet, or the detection answered "Unknown"
    kCpdOk = 1,
    kCpdCaptive = 2,
    kCpdNoInternet = 3,
    kHttpInProgress = 4,
    kHttpPassed = 5,
    kHttpRefused = 6,      // negative acknowledgement
    kHttpUnreachable = 7,  // unreachable, timed out or abandoned by the watch
    kHttpNoMarker = 8,
};

enum HttpKind : int { kKindCaptive = 0, kKindPrimary = 1, kKindBackup = 2 };
enum WatchState : int { kWatchIdle = 0, kWatchWait = 1, kWatchTimeout = 2, kWatchDone = 3 };

constexpr size_t kProbeTextSize = 128;

struct HttpProfile {
    char host[kProbeTextSize] = {};
    char path[kProbeTextSize] = {};
    char expected[kProbeTextSize] = {};
    std::atomic<int> result{kHttpNone};
    int kind = kKindCaptive;
    ujoTime_timer_t watchTimer = nullptr;
    std::atomic<int> watch{kWatchIdle};
    std::atomic<uint64_t> latency{0};
    ujoTime_spec_t start{};
};

// Network manager messages the probes post.
constexpr uint32_t kMsgCaptiveResult = 4;
constexpr uint32_t kMsgAuthenticated = 5;
constexpr uint32_t kMsgRunHttpTest = 8;
constexpr uint32_t kMsgHttpTestDone = 9;
constexpr uint32_t kMsgRunBackupTest = 10;
constexpr uint32_t kMsgReportStatistics = 13;

// Milliseconds the watch of a connection test waits for its stream.
constexpr uint32_t kHttpWatchMs = 30000;
// Bytes of a connection test's body that are kept and searched.
constexpr size_t kHttpBodySize = 2000;

// Starts one probe; the outcome arrives in the profile and as a message.
void runHttpTest(HttpProfile *profile);
// 5 when `expected` is empty or the body contains it, else 8.
int httpTest200(const char *expected, const char *body, size_t length);

// The connection tests' profiles, filled afresh from the settings.
void httpTestInitProfiles();
HttpProfile *httpPrimaryProfile();
HttpProfile *httpBackupProfile();
// Runs the primary or backup test while the diagnostics monitor.
void httpRunConnTest();
void httpRunConnTestBackup();
// Judges a finished connection test (message 9).
void httpConnTestHandler(const char *host, int result, uint64_t latency);
// Message 9 with the last started connection test's host, result, latency.
void httpHandleLastConnTest();

// The settings of the probes (hosts are shared with the client context).
constexpr const char *kPropContentHost = "persist.acm.content_host";
constexpr const char *kPropBackupHost = "persist.acm.content_host_backup";
constexpr const char *kPropCpdHost = "persist.acm.cpd_host";
constexpr const char *kPropContentMarker = "persist.netsvc.content_marker";
constexpr const char *kPropBackupMarker = "persist.netsvc.content_marker_backup";

}  // namespace netcore

#endif
