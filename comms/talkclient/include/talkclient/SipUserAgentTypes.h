// The records the communications client hands to its observers, as plain
// C layouts (texts are NUL-terminated and belong to the sender). The least
// set so far: the communications client completes these declarations.
#ifndef TALKCLIENT_SIP_USER_AGENT_TYPES_H
#define TALKCLIENT_SIP_USER_AGENT_TYPES_H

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

#endif
