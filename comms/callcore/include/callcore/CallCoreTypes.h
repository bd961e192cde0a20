// The calling service's shared record types: one declaration for the call
// records of libcallcommon, the SIP shim and the calling service itself.
#ifndef CALLCORE_CALL_CORE_TYPES_H
#define CALLCORE_CALL_CORE_TYPES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "talkutil/SharedPtr.h"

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

// Error numbers of the calling service, given with an internal code and a
// text.
enum ErrorCode : int32_t {
    SIP_CLIENT_ERROR = 400,           // the peer answered a request with a 4xx status
    AUTO_CANCEL_TIMEOUT = 408,        // the auto-cancel timer expired in CREATED
    DTMF_NOT_ACTIVE = 481,            // DTMF asked for while the call is not active
    SIP_SERVER_ERROR = 500,           // the peer answered with a 5xx status
    SIP_INFO_FAILURE = 800,           // a SIP INFO transaction failed
    SERVICE_NOT_INITIALIZED = 900,    // not initialised, or no call object could be made
    CONNECTION_LOST = 902,            // the connection to the remote end was lost
    SIGNALING_TRANSPORT_ERROR = 904,  // a message could not be sent, or the SIP transport failed
    NOT_REGISTERED = 905,             // a call was attempted while not registered
    REGISTRATION_FAILURE = 906,       // registration failed or signalling is not initialised
    ICE_FAILURE = 908,                // ICE negotiation or STUN resolution failed
    DTMF_MEDIA_FAILURE = 909,         // DTMF could not be sent in the media
    ALREADY_IN_CALL = 911,            // the device is already in a call
    INCOMING_CALL_NOT_ALLOWED = 912,  // an incoming call is not allowed
};

// The call's end as the service reports it; texts in hangupReasonText.
enum HangupReason : int32_t {
    Rejected = 0,
    Cancelled = 1,
    Rejected_Elsewhere = 2,
    Answered_Elsewhere = 3,
    Local_Hangup = 4,
    Remote_Hangup = 5,
    Busy = 6,
    Timedout = 7,
    Offline = 8,
    Not_Provisioned = 9,
    Error_Hangup = 10,
    Missing_Mic_Permission = 11,
};

// One voice-processing stage (a single bit) and the INVITE header that
// switches it.
enum DynamicAcousticParamType : int32_t {
    AEC = 1,
    RES = 2,
    TX_AGC = 4,
    RX_AGC = 8,
    TX_NR = 16,
    RX_NR = 32,
};

// One per-call voice-processing switch: the stage runs when `enabled`.
struct DynamicAcousticParam {
    int32_t type = 0;
    bool enabled = false;
};

enum RtcpMuxPolicy : int32_t { RTCP_MUX_NEGOTIATE = 0, RTCP_MUX_REQUIRE = 1 };

enum BundlePolicy : int32_t { MAXCOMPAT = 0, BALANCED = 1, MAXBUNDLE = 2 };

class CallListenerInterface;
class MediaListenerInterface;
class Participant;
struct StateTransitionTimeoutRule;
struct MediaStatus;
struct CallSetupMetrics;
struct CallQualityMetrics;

// One call as the communications client steers it. Operations return at
// once: each queues its work on the service's executor.
class CallInterface : public RefCountedThreadSafe<CallInterface> {
public:
    enum State : int32_t { CREATED = 0, RINGING = 1, ACTIVE = 2, COMPLETED = 3 };
    // 0: placed by this device; 1: arrived; 2: none.
    enum Origin : int32_t { CALLER = 0, CALLEE = 1, NONE = 2 };
    // THIS_DEVICE dismisses a ringing incoming call here only (answered 480).
    enum HangupRequestType : int32_t { EVERYWHERE = 0, THIS_DEVICE = 1 };
    enum DtmfMode : int32_t { MEDIA = 0, SIGNALING = 1 };

    struct AcceptParams {
        bool videoEnabled = false;
        bool reconnectCallEnabled = false;
    };

    struct HangupParams {
        HangupRequestType requestType = EVERYWHERE;
        HangupReason reason = Local_Hangup;
        std::string detailedReason;
    };

    // One DTMF tone to send and its duration.
    struct DtmfSignalInfo {
        std::string signal;
        int32_t durationInMilliseconds = 0;
    };

    virtual const std::string &getProvider() = 0;
    virtual State getState() = 0;
    virtual Origin getOrigin() = 0;
    virtual SharedPtr<Participant> getLocalParticipant() = 0;
    virtual SharedPtr<Participant> getRemoteParticipant() = 0;
    // Listeners are not owned; null and duplicates are refused.
    virtual void registerCallListener(CallListenerInterface *listener) = 0;
    virtual void unregisterCallListener(CallListenerInterface *listener) = 0;
    virtual void registerMediaListener(MediaListenerInterface *listener) = 0;
    virtual void unregisterMediaListener(MediaListenerInterface *listener) = 0;
    virtual void accept(const AcceptParams &params) = 0;
    virtual void hangup(const HangupParams &params) = 0;
    virtual void reject() = 0;
    // Rings an incoming call (180); rules given replace the call's.
    virtual void notifyRinging(std::map<State, StateTransitionTimeoutRule> timeouts) = 0;
    virtual const std::string &getCallId() = 0;
    virtual bool isDropIn() = 0;
    virtual bool isCheckIn() = 0;
    virtual bool isTrickleIceEnabled() = 0;
    virtual void setRemoteAudioState(bool enabled) = 0;
    // DTMF by the media when it can carry them, else by SIP INFO.
    virtual void sendDtmfTones(std::vector<DtmfSignalInfo> &tones) = 0;
    virtual void sendDtmfTones(std::vector<DtmfSignalInfo> &tones, DtmfMode mode) = 0;
    virtual void switchCamera() = 0;
    virtual MediaStatus getMediaStatus() = 0;
    virtual void setLocalAudioState(bool enabled) = 0;
    virtual void setLocalVideoState(bool enabled) = 0;
    virtual void setLocalVideoCapability(bool capable) = 0;
    virtual CallQualityMetrics getCallQualityMetrics() = 0;
    virtual CallSetupMetrics getCallSetupMetrics() = 0;
    virtual std::map<std::string, std::string> getIncomingSignalingHeaders() = 0;
};

// One entry of a call's time-out map, keyed by its start state: entering
// `timeoutStartState` arms it, entering any end state disarms it.
struct StateTransitionTimeoutRule {
    CallInterface::State timeoutStartState = CallInterface::CREATED;
    std::vector<CallInterface::State> timeoutEndStates;
    int32_t timeoutInMilliseconds = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
