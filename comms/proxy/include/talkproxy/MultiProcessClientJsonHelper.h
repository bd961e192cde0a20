// The proxy's half of the communications protocol: the directive it sends
// and the event, state and context documents it receives.
#ifndef TALKPROXY_MULTI_PROCESS_CLIENT_JSON_HELPER_H
#define TALKPROXY_MULTI_PROCESS_CLIENT_JSON_HELPER_H

#include <string>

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
};

}  // namespace talkClientProxy
}  // namespace commsPackage

#endif
