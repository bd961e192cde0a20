// The proxy's half of the communications protocol: the directive it sends
// and the event, state and context documents it receives.
#ifndef TALKPROXY_MULTI_PROCESS_CLIENT_JSON_HELPER_H
#define TALKPROXY_MULTI_PROCESS_CLIENT_JSON_HELPER_H

#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include "callcommon/CallInfo.h"
#include "talkproxy_export.h"

namespace commsPackage {
namespace talkClientProxy {

class TALKPROXY_EXPORT MultiProcessClientJsonHelper {
public:
    struct SipUserAgentEvent {
        std::string interfaceName;
        std::string eventName;
        std::string eventPayload;
    };
    struct SipUserAgentStateParams {
        CallType callType = NO_CALL;
        SipUserAgentState previousState = static_cast<SipUserAgentState>(0);
        SipUserAgentState currentState = static_cast<SipUserAgentState>(0);
        std::string displayName;
        std::string endpointLabel;
        std::string inboundCalleeName;
        std::string callProvider;
        std::string inboundRingtoneUrl;
        std::string outboundRingbackUrl;
        bool isCheckIn = false;
        bool isDropIn = false;
    };
    struct SipUserAgentContextParams {
        std::string interfaceName;
        std::string contextName;
        std::string contextPayload;
    };

    // Empty when the document cannot be built.
    static std::string serializeDirective(const std::string &name, const std::string &payload);
    // False for a document that does not decode; the fields read before
    // the failing key are kept.
    static bool deserializeSipUserAgentEvent(const std::string &text, SipUserAgentEvent &event);
    static bool deserializeSipUserAgentStateParams(const std::string &text, SipUserAgentStateParams &state);
    static bool deserializeSipUserAgentStateContextParams(const std::string &text, SipUserAgentContextParams &context);

    // The proxy's own "CallTerminated" event, for a call the daemon's death
    // ended; empty when it cannot be built.
    static std::string extractCallIdFromEventPayload(const std::string &payload);
    static std::string buildCallTerminatedEventPayload(const std::string &callId);
    static bool buildCallId(cJSON *root, const std::string &callId);
    static bool buildDeprecatedPayload(cJSON *root, const std::string &callId);
    static bool buildCallee(cJSON *state);
    static bool buildCaller(cJSON *state);
    static bool buildCallActive(cJSON *state);
    static bool buildContact(cJSON *contact);
    static bool buildMetrics(cJSON *state);
    static bool buildTimestamp(cJSON *metrics);
    // Wall-clock seconds since the epoch, and monotonic milliseconds.
    static uint64_t getAbsoluteTimeMillisec();
    static uint64_t getRelativeTimeMillisec();
};

}  // namespace talkClientProxy
}  // namespace commsPackage

#endif
