// The calling service's records that the support libraries store and pass
// on without looking into them. The least set: the calling service
// completes these declarations.
#ifndef CALLCORE_CALL_CORE_TYPES_H
#define CALLCORE_CALL_CORE_TYPES_H

#include <cstdint>
#include <string>

namespace commsPackage {
namespace callCore {

// One TURN relay: its URL, user name and password.
struct TurnServerInfo {
    std::string server;
    std::string user;
    std::string credential;
};

// Relay servers of a call's media: the caller side uses `callerRelay`, the
// callee side `calleeRelay` (an outgoing call sends the callee's to it).
struct MediaRelayInfo {
    TurnServerInfo callerRelay;
    TurnServerInfo calleeRelay;
};

// Error numbers of the calling service given with an internal code and a
// text (those the SIP layer raises).
enum ErrorCode : int32_t {
    SIP_CLIENT_ERROR = 400,           // the peer answered a request with a 4xx status
    SIGNALING_TRANSPORT_ERROR = 904,  // a message could not be sent, or the SIP transport failed
    ICE_FAILURE = 908,                // ICE negotiation or STUN resolution failed
};

enum AcousticParamId : int32_t {};

struct DynamicAcousticParam {
    AcousticParamId paramId;
    bool enabled;
};

enum RtcpMuxPolicy : int32_t { RTCP_MUX_NEGOTIATE = 0, RTCP_MUX_REQUIRE = 1 };

enum BundlePolicy : int32_t { MAXCOMPAT = 0, BALANCED = 1, MAXBUNDLE = 2 };

class CallInterface {
public:
    // 0: placed by this device; 1: arrived; 2: none.
    enum Origin : int32_t { CALLER = 0, CALLEE = 1, NONE = 2 };
};

}  // namespace callCore
}  // namespace commsPackage

#endif
