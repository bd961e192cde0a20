// The records the communications client hands to its observers, as plain
// C layouts (texts are NUL-terminated and belong to the sender). The least
// set so far: the communications client completes these declarations.
#ifndef TALKCLIENT_SIP_USER_AGENT_TYPES_H
#define TALKCLIENT_SIP_USER_AGENT_TYPES_H

#include <stdint.h>

#include "callcommon/CallInfo.h"

struct SipUserAgentStateInfo {
    CallType callType;
    SipUserAgentState previousState;
    SipUserAgentState currentState;
    const char *displayName;
    const char *endpointLabel;
    const char *inboundCalleeName;
    const char *callProvider;
    const char *cspImageUrl;
    const char *inboundRingtoneUrl;
    const char *outboundRingbackUrl;
    const char *callId;
    bool isCheckIn;
    bool isDropIn;
};

struct SipUserAgentStateContext {
    const char *interfaceName;
    const char *contextName;
    const char *contextPayload;
};

// The host's wake-lock functions: acquire takes a time-out in milliseconds
// (0: until released).
struct SipUserAgentPowerResourceObserverInterface {
    void (*acquire)(unsigned int timeoutMs);
    void (*release)();
};

// The observers a host registers: plain functions, compared by value.
struct SipUserAgentEventObserverInterface {
    void (*onEvent)(const char *interfaceName, const char *eventName, const char *eventPayload);
};
struct SipUserAgentStateObserverInterface {
    void (*onStateChanged)(SipUserAgentStateInfo state);
};
struct SipUserAgentFocusManagerObserverInterface {
    void (*acquire)(int channel);
    void (*release)(int channel);
};
struct DtmfObserverInterface {
    void (*onDtmfTones)(const char *tones);
};
struct SipUserAgentMediaObserverInterface {
    void (*onMedia)(void *context);
};
// The host's log function: a level (1 error ... 4 debug) and one line.
struct LogObserverInterface {
    int (*onLog)(int level, const char *text);
};

// A DTMF key as the calling service numbers it.
enum DTMFTone : int32_t {};

// Media settings of the host; handed on unread.
struct MediaFrameworkConfig {
    uint32_t words[3];
};

// What a host fills to create the SIP user agent. Members the proxy and the
// adapter do not read are kept as reserved words so the order holds.
struct SipUserAgentInterfaceCreateParameters {
    uint32_t reservedHead[4];
    SipUserAgentEventObserverInterface eventObserver;
    SipUserAgentMediaObserverInterface mediaObserver;
    SipUserAgentStateObserverInterface stateObserver;
    SipUserAgentFocusManagerObserverInterface focusObserver;
    SipUserAgentPowerResourceObserverInterface powerResourceObserver;
    DtmfObserverInterface dtmfObserver;
    uint32_t reservedMiddle[8];
    LogObserverInterface logObserver;
    uint32_t reservedTail[7];
};

#ifdef __cplusplus
inline bool operator==(SipUserAgentEventObserverInterface a, SipUserAgentEventObserverInterface b) {
    return a.onEvent == b.onEvent;
}
inline bool operator==(SipUserAgentStateObserverInterface a, SipUserAgentStateObserverInterface b) {
    return a.onStateChanged == b.onStateChanged;
}
inline bool operator==(SipUserAgentFocusManagerObserverInterface a, SipUserAgentFocusManagerObserverInterface b) {
    return a.acquire == b.acquire && a.release == b.release;
}
inline bool operator==(DtmfObserverInterface a, DtmfObserverInterface b) { return a.onDtmfTones == b.onDtmfTones; }
#endif

#endif
