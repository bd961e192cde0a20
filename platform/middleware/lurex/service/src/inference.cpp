// The vocabularies of inference records and their delivery.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "lurex_inference.h"

namespace {

// The longest name below has 33 characters, so it fits with its closing zero.
constexpr size_t kInferenceNameRoom = 40;
constexpr size_t kShortNameRoom = 16;
constexpr int kInvalid = -11;

// Indexed by inference code, so the order is part of the contract: a name inserted in the middle
// would rename the codes after it.
constexpr const char *kCodeNames[] = {
    "WIFI_SIGNAL_STRENGTH_EXCELLENT", "WIFI_SIGNAL_STRENGTH_FAIR",     "WIFI_SIGNAL_STRENGTH_GOOD",
    "WIFI_SIGNAL_STRENGTH_POOR",      "WIFI_SIGNAL_STRENGTH_POOREST",  "WIFI_SIGNAL_STRENGTH_UNKNOWN",
    "INTERMITTENT_CONNECTIVITY",      "CONSISTENT_CONNECTIVITY",       "CAPTIVE_PORTAL_DETECTED",
    "NO_CAPTIVE_PORTAL_DETECTED",     "CONNECTION_STATUS_STATS",       "CONNECTION_STATUS_STATS_UNKNOWN",
    "CORVANE_REACHABILITY_INTERMITTENT", "CORVANE_SERVER_REACHABLE",   "SYSTEM_INFO",
    "DEVICE_RESTART_RECOMMENDED",     "WIFI_ROUTER_RESTART_RECOMMENDED", "WIFI_PASSWORD_UPDATE_RECOMMENDED",
    "INTERNET_REACHABLE",             "INTERNET_STATE_UNKNOWN",        "WIFI_LATENCY_STATS",
    "WIFI_LATENCY_STATS_UNKNOWN",     "WIFI_PACKET_LOSS_STATS",        "WIFI_PACKET_LOSS_STATS_UNKNOWN",
    "OS_UPDATE_PENDING",              "SOFTWARE_UP_TO_DATE",           "SOFTWARE_STATE_UNKNOWN",
    "DEVICE_STATE_LED_PATTERN",
};

// Indexed by severity; LUREX_SEVERITY_CRITICAL must stay the index of the last name, as
// lurexSeverityName checks against it.
constexpr const char *kSeverityNames[] = {"INFO", "WARNING", "MAJOR", "CRITICAL"};

// The buffer must have the full room of its vocabulary even for a short name: 20 bytes are refused
// for "SYSTEM_INFO" although it would fit. Success thus does not depend on which name is asked
// for.
int copyName(const char *name, char *buffer, size_t size, size_t room) {
    if (!buffer || size < room) return kInvalid;
    std::snprintf(buffer, size, "%s", name);
    return 0;
}

uint64_t nowMs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
}

}  // namespace

// A code past the table gives "UNKNOWN" and still returns 0; an error means the buffer was missing
// or too small.
extern "C" int lurexInferenceName(lurexInferenceCode_t code, char *buffer, size_t size) {
    const size_t count = sizeof(kCodeNames) / sizeof(kCodeNames[0]);
    return copyName(code < count ? kCodeNames[code] : "UNKNOWN", buffer, size, kInferenceNameRoom);
}

extern "C" int lurexSeverityName(lurexSeverity_t severity, char *buffer, size_t size) {
    return copyName(severity <= LUREX_SEVERITY_CRITICAL ? kSeverityNames[severity] : "UNKNOWN", buffer, size,
                    kShortNameRoom);
}

extern "C" int lurexResourceName(lurexResource_t resource, char *buffer, size_t size) {
    const char *name = resource == LUREX_RESOURCE_NETWORK       ? "Network"
                       : resource == LUREX_RESOURCE_SYSTEM_INFO ? "SystemInfo"
                       : resource == LUREX_RESOURCE_TTS         ? "TTS"
                                                                : "Unknown";
    return copyName(name, buffer, size, kShortNameRoom);
}

extern "C" void lurexReportInference(const char *analyzer, const lurexAnalysisContext_t *context,
                                     lurexInference_t *inference) {
    if (!context || !context->callback || !inference) return;
    // Replaces whatever timestamp the caller had set.
    inference->timestamp = nowMs();
    // Receivers get a non-null message; the literal outlives the call.
    if (!inference->message) inference->message = "";
    // The metadata is passed on by pointer, so the caller's buffer must stay valid during the
    // callback.
    context->callback(analyzer, inference, context->userData);
    // A failed inference is delivered like the others but counted as an error, not under its code
    // or severity.
    if (inference->error) {
        reportAnalyzerErrorCount(analyzer, 1);
        return;
    }
    // These sizes are exactly the least that copyName accepts.
    char code[kInferenceNameRoom], severity[kShortNameRoom];
    lurexInferenceName(inference->code, code, sizeof(code));
    lurexSeverityName(inference->severity, severity, sizeof(severity));
    reportAnalyzerInferenceCount(analyzer, code, 1);
    reportAnalyzerSeverityCount(analyzer, severity, 1);
}

extern "C" void lurexReportCompletion(const char *analyzer, const lurexAnalysisContext_t *context) {
    if (!context || !context->callback) return;
    // A null inference marks the end of an analyzer's results; lurexIpc_sendInference turns it
    // into the end tag.
    context->callback(analyzer, nullptr, context->userData);
    reportAnalyzerSuccessfulCompletionCount(analyzer, 1);
}
