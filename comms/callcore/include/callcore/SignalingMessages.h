// The signalling messages between a call and the SIP layer: one base class
// whose `messageId` names the kind, each kind with its fixed id. The SIP
// shim reads the call message it is asked to place and builds accept and
// early-media messages itself, so this is the one declaration both use.
// The fields hold libcallcommon's records: users link libcallcommon.
#ifndef CALLCORE_SIGNALING_MESSAGES_H
#define CALLCORE_SIGNALING_MESSAGES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "callcommon/CallInfo.h"
#include "callcore/CallCoreTypes.h"
#include "callcommon/Sdp.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

enum SignalingMessageId : int32_t {
    CALL = 0,
    ACCEPT = 1,
    RINGING = 2,  // a plain SignalingMessage
    EARLY_MEDIA = 3,
    CALLER_ID_INFO = 4,
    SIP_INFO = 5,
    HANGUP = 6,
    SDP = 7,
    ICE_CANDIDATE = 8,
};

// An error of a SIP call as its observers hear of it.
struct SignalingMessageError {
    ErrorCode errorCode = SIP_CLIENT_ERROR;
    int32_t internalErrorCode = 0;
    std::string errorMessage;
};

// Receivers tell the kind from `messageId` alone. Messages are values:
// copies copy every field (a SharedPtr by one more reference).
class SignalingMessage {
public:
    explicit SignalingMessage(int32_t id) : messageId(id) {}
    SignalingMessage(const SignalingMessage &) = default;
    SignalingMessage &operator=(const SignalingMessage &) = default;
    virtual ~SignalingMessage() = default;

    int32_t messageId;
};

// An outgoing call's record and its offer (empty when no media session made
// one); on an incoming call, the INVITE's offer.
class CallMessage : public SignalingMessage {
public:
    CallMessage() : SignalingMessage(CALL) {}
    SharedPtr<CallInfo> callInfo;
    SharedPtr<Sdp> sdp;
};

// An answer: SIP headers (name to value) and the SDP answer, if any.
class AcceptMessage : public SignalingMessage {
public:
    AcceptMessage() : SignalingMessage(ACCEPT) {}
    std::map<std::string, std::string> headers;
    SharedPtr<Sdp> sdp;
};

// Early media; the SIP shim reports it with `sdp` empty.
class EarlyMediaMessage : public SignalingMessage {
public:
    EarlyMediaMessage() : SignalingMessage(EARLY_MEDIA) {}
    SharedPtr<Sdp> sdp;
};

// The caller identity of a caller-id SIP INFO.
class CallerIdInfoMessage : public SignalingMessage {
public:
    CallerIdInfoMessage() : SignalingMessage(CALLER_ID_INFO) {}
    std::string displayName;
    std::string callerId;
    bool isSecondCall = false;
};

// DTMF tones to send as SIP INFO, in order; received, the outcome of one.
class SipInfoMessage : public SignalingMessage {
public:
    SipInfoMessage() : SignalingMessage(SIP_INFO) {}
    std::vector<CallInterface::DtmfSignalInfo> dtmfSignals;
    int32_t statusCode = 0;
    std::string dtmfTones;
};

// A hang-up: sent, the channel maps `requestType` and `reason` to a status;
// received, `statusCode` and `reasonText` are the SIP answer's.
// `isReconnecting` marks a dialog that a reconnection replaces.
class HangupMessage : public SignalingMessage {
public:
    HangupMessage() : SignalingMessage(HANGUP) {}
    HangupReason reason = Rejected;
    int32_t statusCode = 0;
    std::string reasonText;
    CallInterface::HangupRequestType requestType = CallInterface::EVERYWHERE;
    bool isReconnecting = false;
};

// An updated SDP and the type word the media session reported with it,
// passed through unchanged. Received with `sdp` empty, it resets the
// call's remote signalling.
class SdpMessage : public SignalingMessage {
public:
    SdpMessage() : SignalingMessage(SDP) {}
    SharedPtr<Sdp> sdp;
    int32_t sdpType = 0;
};

// ICE candidate lines: gathered here to send, or a received trickle-ICE body.
class IceCandidateMessage : public SignalingMessage {
public:
    IceCandidateMessage() : SignalingMessage(ICE_CANDIDATE) {}
    SharedPtr<Sdp> candidates;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
