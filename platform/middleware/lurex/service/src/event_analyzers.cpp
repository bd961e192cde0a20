// The event-driven analyzers: each keeps a small history (or the last
// event) between analyses and reports one verdict per analysis.
#include <cstring>
#include <ctime>
#include <new>

#include "analyzer_report.h"
#include "history.h"
#include "lurex_events.h"
#include "ujo_eventmgr.h"
#include "ujo_ipc.h"
#include "ujo_log.h"

namespace {

// The tag and the unit name go into the log lines written below.
constexpr const char *kTag = "lurexd";
constexpr const char *kUnit = "event_analyzers.cpp";
constexpr uint32_t kNetworkModule = 34;
constexpr int kIpcFailed = -10008;

using lurex::reportAndFinish;

lurexInference_t record(uint32_t code, uint32_t resource, uint32_t severity) {
    return lurex::inferenceRecord(code, resource, severity);
}

// Returns the status it was given, so a caller can log a failure and return it in one statement.
// The line number comes in as an argument because __LINE__ written here would name this helper,
// not the place that failed.
int logged(int line, const char *text, int status) {
    ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", kUnit, line, text, status);
    return status;
}

// Subscribes `callback` to `group` of the network module's events.
int subscribe(ujoEventMgr_subscriberHandle_t *handle, ujoEventMgr_callback_t callback, uint8_t group, uint32_t mask,
              const char *params, const char *registering, const char *subscribing) {
    // The three steps build on one another: fill the parameters with the callback, register them
    // to get a handle, then subscribe that handle to the group. The first failing step is logged
    // with its own text and its status goes back to the caller.
    ujoEventMgr_subscriberParams_t subscriber;
    int rc = ujoEventMgr_setCallbackSubscribeParams(&subscriber, callback, nullptr);
    if (rc != 0) return logged(__LINE__, params, rc);
    if ((rc = ujoEventMgr_registerSubscriber(kNetworkModule, &subscriber, handle)) != 0)
        return logged(__LINE__, registering, rc);
    if ((rc = ujoEventMgr_subscribe(handle, group, mask)) != 0) {
        // Undo the registration and null the handle. The deinit functions read a non-null handle
        // as a live subscription and would otherwise unsubscribe something that was not
        // subscribed.
        ujoEventMgr_deregisterSubscriber(handle);
        *handle = nullptr;
        return logged(__LINE__, subscribing, rc);
    }
    return 0;
}

// Takes and clears a flag.
bool take(bool *flag) {
    // Read and clear are two plain steps without a lock, so they count on nothing setting the flag
    // in between.
    const bool was = *flag;
    *flag = false;
    return was;
}

// --- connectivity ----------------------------------------------------------

struct Connectivity {
    // Set by a disconnect and cleared by the next analysis.
    bool disconnectSeen = false;
    uint8_t block[LUREX_NETWORK_EVENT_HISTORY_SIZE] = {};
};
Connectivity gConnectivity;

// Adds to the history but leaves the flag alone: a connect does not cancel a disconnect seen
// earlier in the same period.
void connectivityConnected(const lurexConnection_t *c) {
    lurex::addNetworkEvent(gConnectivity.block, *c, lurex::nowMs(), 'C');
}

// The flag carries the verdict, while the 'D' entry carries the network and the time behind it.
void connectivityDisconnected(const lurexConnection_t *c) {
    gConnectivity.disconnectSeen = true;
    lurex::addNetworkEvent(gConnectivity.block, *c, lurex::nowMs(), 'D');
}

// The verdict covers the time since the previous analysis, not the present state. With a
// disconnect and a reconnect in between, the result is intermittent and the history holds 'D' and
// 'C'. If nothing happens before the next run, that one reports consistent with a zeroed block.
void runConnectivity(const lurexAnalysisContext_t *context) {
    const char *name = "ConnectivityAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    lurexInference_t r = take(&gConnectivity.disconnectSeen)
                             ? record(LUREX_INTERMITTENT_CONNECTIVITY, LUREX_RESOURCE_NETWORK, LUREX_SEVERITY_WARNING)
                             : record(LUREX_CONSISTENT_CONNECTIVITY, LUREX_RESOURCE_NETWORK, LUREX_SEVERITY_INFO);
    // The record points at the live block, not at a copy, so the block must keep its contents
    // until the report has been made.
    r.metadata = gConnectivity.block;
    r.metadataLength = sizeof(gConnectivity.block);
    reportAndFinish(name, context, &r, start);
    // Clear after reporting; done earlier, the metadata would go out as zeros. The entry and event
    // counts lie inside the block, so this also empties the history.
    std::memset(gConnectivity.block, 0, sizeof(gConnectivity.block));
}

// --- captive portal --------------------------------------------------------

constexpr uint8_t kCaptiveGroup = 2;
// Subscribing and unsubscribing pass the same group and mask, so change them here for both.
constexpr uint32_t kCaptiveMask = 7;
constexpr uint32_t kPortalDetected = 2;
constexpr uint32_t kPortalFailed = 4;

struct Captive {
    ujoEventMgr_subscriberHandle_t subscriber = nullptr;
    // Set by kPortalDetected alone; a kPortalFailed event shows up in the history but not in the
    // verdict.
    bool portalSeen = false;
    uint8_t block[LUREX_EVENT_HISTORY_SIZE] = {};
};
Captive gCaptive;

// Runs through lurexPostCall with the event id as its argument. Id 2 sets the flag and records
// 'N', id 4 records 'F', and other ids return before addEvent, so they do not use up one of the
// eight slots.
void captiveEventCall(uintptr_t eventId) {
    char letter = 0;
    if (eventId == kPortalDetected) {
        gCaptive.portalSeen = true;
        letter = 'N';
    } else if (eventId == kPortalFailed) {
        letter = 'F';
    } else {
        return;
    }
    // The time is taken when the posted call runs, not when the event arrived.
    lurex::addEvent(gCaptive.block, lurex::nowMs(), letter);
}

// An event is logged once posted, so the line marks it taken in.
void onCaptiveEvent(ujoEventMgr_eventParams_t *event, void *) {
    // The id travels by value inside the uintptr_t, so nothing of the event has to outlive this
    // callback.
    if (event->groupId == kCaptiveGroup) lurexPostCall(captiveEventCall, event->eventId);
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Received CaptivePortal event. Group %x, event %x", unsigned(event->groupId),
            event->eventId);
    // An event of another group is logged as an error and was not posted above.
    if (event->groupId != kCaptiveGroup) ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Invalid event", kUnit, __LINE__);
}

int initCaptivePortal() {
    return subscribe(&gCaptive.subscriber, onCaptiveEvent, kCaptiveGroup, kCaptiveMask, "Error subscribing to event manager",
                     "Error registering event subscriber", "Error subscribing");
}

// Also works after a failed subscribe, which leaves the handle null: then the state alone is
// reset.
void deinitCaptivePortal() {
    if (gCaptive.subscriber) {
        // A failed unsubscribe is logged and does not stop the deregistration that follows.
        if (ujoEventMgr_unsubscribe(&gCaptive.subscriber, kCaptiveGroup, kCaptiveMask) != 0)
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error de-registering for Captive Portal events!", kUnit, __LINE__);
        ujoEventMgr_deregisterSubscriber(&gCaptive.subscriber);
    }
    gCaptive.subscriber = nullptr;
    gCaptive.portalSeen = false;
    std::memset(gCaptive.block, 0, sizeof(gCaptive.block));
}

// Same pattern as runConnectivity: take the flag, report with the live block as metadata, then
// clear the block. A period with failed events and no detection reports no portal, with the 'F'
// events in the metadata.
void runCaptivePortal(const lurexAnalysisContext_t *context) {
    const char *name = "CaptivePortalAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    lurexInference_t r = take(&gCaptive.portalSeen)
                             ? record(LUREX_CAPTIVE_PORTAL_DETECTED, LUREX_RESOURCE_NETWORK, LUREX_SEVERITY_WARNING)
                             : record(LUREX_NO_CAPTIVE_PORTAL_DETECTED, LUREX_RESOURCE_NETWORK, LUREX_SEVERITY_INFO);
    r.metadata = gCaptive.block;
    r.metadataLength = sizeof(gCaptive.block);
    reportAndFinish(name, context, &r, start);
    std::memset(gCaptive.block, 0, sizeof(gCaptive.block));
}

// --- cloud reachability ---------------------------------------------------

constexpr const char *kVoiceService = "com.corvane.vantor";
constexpr const char *kStatusEvent = "ConnectionStatusChanged";

struct Reachability {
    ujoIpc_handle_t ipc = nullptr;
    // Set by a "DISCONNECTED" status and cleared by the next analysis; a later "CONNECTED" does
    // not reset it.
    bool disconnectSeen = false;
    uint8_t block[LUREX_EVENT_HISTORY_SIZE] = {};
};
Reachability gReach;

// The argument is the letter itself, 'C' or 'D', carried by value through lurexPostCall.
void reachabilityCall(uintptr_t letter) {
    // This history keeps seconds.
    const uint64_t seconds = uint64_t(time(nullptr));
    if (letter == 'D') gReach.disconnectSeen = true;
    lurex::addEvent(gReach.block, seconds, char(letter));
}

// Turns a status text into one letter and posts it. The text is used inside this callback alone,
// so its lifetime afterwards does not matter.
void onStatusEvent(ujoIpc_handle_t, const char *eventName, ujoIpc_event_t event, void *) {
    if (!eventName || std::strcmp(eventName, kStatusEvent) != 0) return;
    const char *status = nullptr;
    if (ujoIpc_getStringParam(event, &status) != UJO_IPC_OK || !status) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Event doesn't contain String param", kUnit, __LINE__);
        return;
    }
    // Other status texts are ignored and change neither the flag nor the history.
    if (std::strcmp(status, "CONNECTED") == 0) lurexPostCall(reachabilityCall, 'C');
    else if (std::strcmp(status, "DISCONNECTED") == 0) lurexPostCall(reachabilityCall, 'D');
}

// Both failure paths return kIpcFailed; the underlying IPC status appears in the log alone.
int initReachability() {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Initializing CorvaneReachability analyzer");
    gReach.ipc = ujoIpc_openNoName();
    if (!gReach.ipc) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Could not open MIPC", kUnit, __LINE__);
        return kIpcFailed;
    }
    const ujoIpcStatus status = ujoIpc_subscribeExt(gReach.ipc, kVoiceService, kStatusEvent, onStatusEvent, nullptr);
    if (status != UJO_IPC_OK) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Could not subscribe to events [ujoIpcStatus:%u]", kUnit, __LINE__,
                status);
        // Give the opened handle back, so a failed init leaves neither an open connection nor a
        // stale pointer.
        ujoIpc_close(gReach.ipc);
        gReach.ipc = nullptr;
        return kIpcFailed;
    }
    return 0;
}

void deinitReachability() {
    ujoIpc_close(gReach.ipc);
    gReach.ipc = nullptr;
    gReach.disconnectSeen = false;
    std::memset(gReach.block, 0, sizeof(gReach.block));
}

// One disconnect since the last run is enough for the intermittent verdict, even if the service
// has reconnected since. The metadata block is the live one, so it is cleared after the report.
void runReachability(const lurexAnalysisContext_t *context) {
    const char *name = "CorvaneReachabilityAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    lurexInference_t r =
        take(&gReach.disconnectSeen)
            ? record(LUREX_CORVANE_REACHABILITY_INTERMITTENT, LUREX_RESOURCE_NETWORK, LUREX_SEVERITY_WARNING)
            : record(LUREX_CORVANE_SERVER_REACHABLE, LUREX_RESOURCE_NETWORK, LUREX_SEVERITY_INFO);
    r.metadata = gReach.block;
    r.metadataLength = sizeof(gReach.block);
    reportAndFinish(name, context, &r, start);
    std::memset(gReach.block, 0, sizeof(gReach.block));
}

// --- speech service ------------------------------------------------------

constexpr uint8_t kUnifiedGroup = 3;
// 111 is 1 + 2 + 4 + 8 + 32 + 64, the same type values that runTts tells apart.
constexpr uint32_t kUnifiedMask = 111;
// The copy must reach past kFlagOffset: runTts reads bytes 4 to 7 and byte 88 without a length
// check of its own.
constexpr size_t kEventCopy = 92;
constexpr size_t kTypeOffset = 4;
constexpr size_t kFlagOffset = 88;
// These values are inference codes and must match the positions in the name table of
// inference.cpp, where entry 15 is DEVICE_RESTART_RECOMMENDED and entry 19 is
// INTERNET_STATE_UNKNOWN.
enum : uint32_t {
    kDeviceRestart = 15,
    kRouterRestart = 16,
    kPasswordUpdate = 17,
    kInternetReachable = 18,
    kInternetUnknown = 19,
};

struct Tts {
    ujoEventMgr_subscriberHandle_t subscriber = nullptr;
    // Owned here: freed when a newer event replaces it or on deinit. An analysis does not clear
    // it, so the same event keeps deciding the verdict until another one arrives.
    uint8_t *last = nullptr;  // the last event's 92 bytes, or null
};
Tts gTts;

// Takes ownership of the buffer that onTtsEvent allocated; the argument is its address.
void ttsEventCall(uintptr_t argument) {
    delete[] gTts.last;
    gTts.last = reinterpret_cast<uint8_t *>(argument);
}

// Logged once posted, as above.
void onTtsEvent(ujoEventMgr_eventParams_t *event, void *) {
    // The trailing parentheses zero the buffer, so a short or absent payload reads as type 0,
    // which gives the unknown verdict. If the allocation fails, the event is logged but not kept.
    auto *copy = new (std::nothrow) uint8_t[kEventCopy]();
    if (copy && event->payload) std::memcpy(copy, event->payload, event->length < kEventCopy ? event->length : kEventCopy);
    // A nonzero result means the call was not queued, so the copy is still ours to free. After a
    // zero result it belongs to ttsEventCall and must not be touched here.
    if (copy && lurexPostCall(ttsEventCall, reinterpret_cast<uintptr_t>(copy)) != 0) delete[] copy;
    ujo_log(0, UJO_LOG_INFO, kTag, "Received v2 event module %d, group %x, event %x", int(event->moduleId),
            unsigned(event->groupId), event->eventId);
}

int initTts() {
    return subscribe(&gTts.subscriber, onTtsEvent, kUnifiedGroup, kUnifiedMask,
                     "Error setting up event manager subscription", "Error registering event manager subscriber",
                     "Error subscribing");
}

void deinitTts() {
    if (gTts.subscriber) {
        ujoEventMgr_unsubscribe(&gTts.subscriber, kUnifiedGroup, kUnifiedMask);
        ujoEventMgr_deregisterSubscriber(&gTts.subscriber);
    }
    gTts.subscriber = nullptr;
    delete[] gTts.last;
    gTts.last = nullptr;
}

// Maps the last event to one or two recommendations; without an event, or with a type no branch
// matches, it reports kInternetUnknown at INFO.
void runTts(const lurexAnalysisContext_t *context) {
    const char *name = "TtsAnalyzer";
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Executing %s", name);
    const uint64_t start = lurex::nowMs();
    uint32_t codes[2] = {kInternetUnknown, 0};
    size_t count = 1;
    uint32_t severity = LUREX_SEVERITY_INFO;
    if (gTts.last) {
        const uint8_t *e = gTts.last;
        // The type is put together byte by byte, low byte first, which needs no alignment: bytes
        // 32, 0, 0, 0 give 32, the router restart case.
        const uint32_t type = uint32_t(e[kTypeOffset]) | uint32_t(e[kTypeOffset + 1]) << 8 |
                              uint32_t(e[kTypeOffset + 2]) << 16 | uint32_t(e[kTypeOffset + 3]) << 24;
        const bool flag = e[kFlagOffset] != 0;
        if (type == 1 || type == 64) {
            codes[0] = kInternetReachable;
        } else if (type == 2 || (type == 4 && flag) || (type == 8 && flag)) {
            // Types 4 and 8 come here when the flag is set. Type 4 without it matches no branch
            // and stays unknown.
            codes[0] = kPasswordUpdate;
            severity = LUREX_SEVERITY_MAJOR;
        } else if (type == 8) {
            // Reached with the flag clear, because the branch above has already taken type 8 with
            // the flag set. Swapping the two would lose the password verdict for type 8.
            codes[0] = kDeviceRestart;
            codes[1] = kRouterRestart;
            count = 2;
            severity = LUREX_SEVERITY_MAJOR;
        } else if (type == 32) {
            codes[0] = kRouterRestart;
            severity = LUREX_SEVERITY_MAJOR;
        }
    }
    // Two codes make two inferences of equal severity, followed by a single completion.
    for (size_t i = 0; i < count; ++i) {
        lurexInference_t r = record(codes[i], LUREX_RESOURCE_TTS, severity);
        lurexReportInference(name, context, &r);
    }
    lurexReportCompletion(name, context);
    // Logs the last code alone: after a device and router restart pair that is 16.
    ujo_log(0, UJO_LOG_INFO, kTag, "Tts inference: %d", int(codes[count - 1]));
    reportAnalyzerTime(start, name);
}

}  // namespace

// Connectivity needs no init or deinit because the connect and disconnect callbacks feed it; the
// other three subscribe to their events in init. The extern matters, since a const at namespace
// scope would otherwise be private to this file.
extern "C" const lurexAnalyzer_t lurexConnectivityAnalyzer = {
    LUREX_RESOURCE_NETWORK, "ConnectivityAnalyzer", runConnectivity, nullptr, nullptr, connectivityConnected,
    connectivityDisconnected, 0};
extern "C" const lurexAnalyzer_t lurexCaptivePortalAnalyzer = {
    LUREX_RESOURCE_NETWORK, "CaptivePortalAnalyzer", runCaptivePortal, initCaptivePortal, deinitCaptivePortal, nullptr,
    nullptr, 0};
extern "C" const lurexAnalyzer_t lurexCorvaneReachabilityAnalyzer = {
    LUREX_RESOURCE_NETWORK, "CorvaneReachabilityAnalyzer", runReachability, initReachability, deinitReachability,
    nullptr, nullptr, 0};
extern "C" const lurexAnalyzer_t lurexTtsAnalyzer = {LUREX_RESOURCE_TTS, "TtsAnalyzer", runTts, initTts, deinitTts,
                                                     nullptr, nullptr, 0};
